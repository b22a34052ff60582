#include "AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// The Exec key's quoting: an argument with spaces or reserved characters goes in double
// quotes with ", `, $ and \ escaped by a backslash; the key's value is a string, whose own
// escaping doubles every backslash after that.
QString quotedArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); }))
        return argument;
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += QStringLiteral("\\\\");
        out += c == u'\\' ? QStringLiteral("\\\\") : QString(c);
    }
    return out + u'"';
}

} // namespace

QString AutostartEntry::path()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/lernox.desktop");
}

QByteArray AutostartEntry::contents(const QString &program)
{
    // %% in Exec stands for a literal percent sign.
    QString exec = quotedArgument(program);
    exec.replace(u'%', QStringLiteral("%%"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Lernox\n"
                          "Comment=Keeps the capture shortcut ready from log-in\n"
                          "Exec=%1 --background\n"
                          "Icon=lernox\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec)
        .toUtf8();
}

bool AutostartEntry::isEnabled()
{
    QFile entry(path());
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    // Hidden=true in the [Desktop Entry] group is how a desktop's start-up settings switch an entry off.
    // An entry is a few lines: only its first 64 KB are read, a line at most 4 KB at a time.
    bool inEntry = false;
    while (!entry.atEnd() && entry.pos() < 64 * 1024) {
        const QByteArray line = entry.readLine(4096).trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('='))
            return line.mid(line.indexOf('=') + 1).trimmed() != "true";
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled, const QString &program, QString *error)
{
    const QString file = path();
    if (!enabled) {
        QFile entry(file);
        if (!entry.exists() || entry.remove())
            return true;
        *error = QStringLiteral("Could not remove %1: %2").arg(file, entry.errorString());
        return false;
    }
    if (!QDir().mkpath(QFileInfo(file).path())) {
        *error = QStringLiteral("Could not create the folder %1.").arg(QFileInfo(file).path());
        return false;
    }
    QSaveFile entry(file);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(contents(program)) < 0 || !entry.commit()) {
        *error = QStringLiteral("Could not write %1: %2").arg(file, entry.errorString());
        return false;
    }
    return true;
}
