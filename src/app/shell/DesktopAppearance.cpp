/*
 * Chooses light, dark or no preference from an environment override, the desktop portal's
 * color-scheme setting and the GTK theme name, and sets the matching application palette. start()
 * reads the override and the portal once, applies the result and subscribes to the portal's
 * SettingChanged signal; each later change is resolved again with the same override. The platform
 * palette captured at start() is what light and no preference go back to.
 */
#include "DesktopAppearance.h"

#include "ThemeContrast.h"

#include <QDBusMessage>
#include <QGuiApplication>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// A slow or missing portal must not hold up the first window for long.
constexpr int portalTimeoutMs = 400;

// Read() wraps the value in one variant more than ReadOne() does; take what is inside.
std::optional<uint> unwrapScheme(QVariant value)
{
    // Peels at most three QDBusVariant layers; a value that is then not a number yields nothing,
    // leaving the decision to the GTK theme.
    for (int depth = 0; depth < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return scheme;
}

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{}

DesktopAppearance::Scheme DesktopAppearance::resolve(const QString &override, std::optional<uint> portalValue,
                                                     const QString &gtkTheme)
{
    // Case and surrounding spaces are ignored, so " Dark " forces dark; any other override falls
    // through to the portal.
    const QString forced = override.trimmed().toLower();
    if (forced == QLatin1String("dark"))
        return Scheme::Dark;
    if (forced == QLatin1String("light"))
        return Scheme::Light;
    // A portal value of 0 or any unknown number falls through to the GTK theme check.
    if (portalValue) {
        if (*portalValue == 1)
            return Scheme::Dark;
        if (*portalValue == 2)
            return Scheme::Light;
    }
    // E.g. GTK_THEME=Adwaita:dark or Adwaita-dark gives dark; any other theme name gives no
    // preference, never light.
    if (gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive) ||
        gtkTheme.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive))
        return Scheme::Dark;
    return Scheme::NoPreference;
}

QPalette DesktopAppearance::darkPalette()
{
    const QColor window(0x1f, 0x20, 0x25);
    const QColor base(0x27, 0x28, 0x2e);
    const QColor button(0x31, 0x32, 0x39);
    const QColor text(0xe9, 0xe9, 0xee);
    const QColor dimText(0x7d, 0x7e, 0x87);
    const QColor highlight = QColor::fromRgbF(0.38f, 0.32f, 0.96f);

    QPalette p;
    // The disabled group differs only in dimmer text, a base equal to the window colour and a
    // muted highlight.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, disabled ? dimText : text);
        p.setColor(group, QPalette::Base, disabled ? window : base);
        p.setColor(group, QPalette::AlternateBase, QColor(0x2c, 0x2d, 0x34));
        p.setColor(group, QPalette::Text, disabled ? dimText : text);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x8c, 0x8d, 0x96));
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, disabled ? dimText : text);
        p.setColor(group, QPalette::BrightText, QColor(0xff, 0x8c, 0x52));
        p.setColor(group, QPalette::Light, QColor(0x45, 0x46, 0x4f));
        p.setColor(group, QPalette::Midlight, QColor(0x3a, 0x3b, 0x43));
        p.setColor(group, QPalette::Mid, QColor(0x2a, 0x2b, 0x31));
        p.setColor(group, QPalette::Dark, QColor(0x16, 0x17, 0x1b));
        p.setColor(group, QPalette::Shadow, QColor(0x0b, 0x0b, 0x0e));
        p.setColor(group, QPalette::Highlight, disabled ? QColor(0x45, 0x46, 0x4f) : highlight);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor(0x9d, 0x94, 0xff));
        p.setColor(group, QPalette::LinkVisited, QColor(0xc0, 0x94, 0xff));
        p.setColor(group, QPalette::ToolTipBase, button);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    return p;
}

QPalette DesktopAppearance::paletteFor(Scheme scheme, const QPalette &light)
{
    // Both the dark palette and the platform's pass through the contrast adjustment.
    return ThemeContrast::readablePalette(scheme == Scheme::Dark ? darkPalette() : light);
}

void DesktopAppearance::start()
{
    // A second start() would capture the already replaced palette and subscribe twice, so it
    // returns.
    if (m_started)
        return;
    m_started = true;
    // Taken before any palette is set, so going back to light restores the platform's own palette.
    m_platformPalette = QGuiApplication::palette();
    m_override = qEnvironmentVariable("LERNOX_APPEARANCE");
    apply(resolve(m_override, readPortal(), qEnvironmentVariable("GTK_THEME")));
    // Without a connected bus, the first decision stays until the app restarts.
    if (m_bus.isConnected())
        m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

std::optional<uint> DesktopAppearance::readPortal()
{
    if (!m_bus.isConnected())
        return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    // Blocks the caller for up to 400 ms; an error reply, a timeout or a reply without arguments
    // gives no portal value.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrapScheme(reply.arguments().constFirst());
}

void DesktopAppearance::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    // The portal reports every setting change; only the appearance color-scheme matters here.
    if (ns != appearanceNamespace || key != colorSchemeKey)
        return;
    // Uses the override read at start, so it still beats the desktop's change; GTK_THEME is read
    // again each time.
    apply(resolve(m_override, unwrapScheme(QVariant::fromValue(value)), qEnvironmentVariable("GTK_THEME")));
}

void DesktopAppearance::apply(Scheme scheme)
{
    // "Light" and "no preference" keep the platform's palette, with its faint roles made readable.
    if (scheme == m_scheme && m_applied)
        return;
    // Reached on the first call even when the scheme equals the initial NoPreference, since
    // m_applied was still false.
    m_scheme = scheme;
    m_applied = true;
    QGuiApplication::setPalette(paletteFor(scheme, m_platformPalette));
}
