#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

// Follows the desktop's light or dark appearance: the desktop portal's
// org.freedesktop.appearance "color-scheme" (read at start, then watched for changes).
// LERNOX_APPEARANCE=dark or =light overrides it. Dark gets a dark palette for the whole
// application; the views take every colour from the palette.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    enum class Scheme { NoPreference, Dark, Light };

    explicit DesktopAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    // Reads the preference and applies it; afterwards follows the desktop's changes.
    void start();
    Scheme scheme() const { return m_scheme; }

    // The override wins; otherwise the portal's value (0 none, 1 dark, 2 light); then
    // a GTK theme named "…:dark".
    static Scheme resolve(const QString &override, std::optional<uint> portalValue, const QString &gtkTheme);
    // The palette for a scheme: `light` (the platform's) unless the scheme is dark.
    static QPalette paletteFor(Scheme scheme, const QPalette &light);
    static QPalette darkPalette();

private slots:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void apply(Scheme scheme);
    std::optional<uint> readPortal();

    QDBusConnection m_bus;
    QPalette m_platformPalette;
    QString m_override;
    Scheme m_scheme = Scheme::NoPreference;
    bool m_applied = false;
    bool m_started = false;
};
