#pragma once

#include <QString>

// The XDG autostart entry that starts Lernox at log-in, in the background:
// $XDG_CONFIG_HOME/autostart/lernox.desktop (~/.config when XDG_CONFIG_HOME is unset or
// not absolute, as the XDG base directory rules say).
class AutostartEntry {
public:
    // The entry's file for the current environment.
    static QString path();
    // The entry's text, starting `program` (absolute) with --background.
    static QByteArray contents(const QString &program);

    // True when the entry is there and not marked Hidden (a desktop's way of switching it off).
    static bool isEnabled();
    // Writes (atomically) or removes the entry for `program`; false with *error on failure,
    // leaving what was there untouched.
    static bool setEnabled(bool enabled, const QString &program, QString *error);
};
