#pragma once

#include <QString>

// The three study-session preferences in the per-user settings store, under
// keys equal to their names. The home screen writes them; the capture sheet reads them.
struct SessionPreferences {
    QString sessionContext;
    QString sessionURL;
    bool sessionActive = false;

    static inline const QString contextKey = QStringLiteral("sessionContext");
    static inline const QString urlKey = QStringLiteral("sessionURL");
    static inline const QString activeKey = QStringLiteral("sessionActive");

    // `settingsFile` empty: the application's standard settings.
    static SessionPreferences read(const QString &settingsFile = {});
    void write(const QString &settingsFile = {}) const;
};
