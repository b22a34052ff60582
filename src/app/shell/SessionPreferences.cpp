/*
 * Reads and writes the three session preferences, opening a fresh QSettings per call on the
 * default store or an INI file; missing keys read as empty text and false.
 */
#include "SessionPreferences.h"

#include <QSettings>
#include <memory>

namespace {
std::unique_ptr<QSettings> openSettings(const QString &file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

SessionPreferences SessionPreferences::read(const QString &settingsFile)
{
    auto s = openSettings(settingsFile);
    SessionPreferences p;
    p.sessionContext = s->value(contextKey, QString()).toString();
    p.sessionURL = s->value(urlKey, QString()).toString();
    p.sessionActive = s->value(activeKey, false).toBool();
    return p;
}

void SessionPreferences::write(const QString &settingsFile) const
{
    auto s = openSettings(settingsFile);
    s->setValue(contextKey, sessionContext);
    s->setValue(urlKey, sessionURL);
    s->setValue(activeKey, sessionActive);
    // Flushes at once so other readers of the store see the values without waiting.
    s->sync();
}
