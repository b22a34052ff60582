// Light or dark: the decision table, the dark palette, and the desktop portal's
// color-scheme read and watched over a private D-Bus daemon.
#include "app/shell/DesktopAppearance.h"
#include "app/theme/ThemeContrast.h"
#include "Fakes.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Scheme = DesktopAppearance::Scheme;

// The portal's bus name, object path and settings interface, shared by the fake portal, its
// signals and the listener.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Resolution order: a recognised override, then a portal answer of 1 (dark) or 2 (light), then a
// dark GTK theme name. " Dark " still counts, so the override is trimmed and case-insensitive;
// "sepia" is ignored and the portal's 1 decides; portal 2 beats "Adwaita:dark"; 0 and 7 mean no
// preference.
TEST(DesktopAppearance, ResolvesOverrideThenPortalThenGtkTheme)
{
    struct Case {
        const char *override;
        std::optional<uint> portal;
        const char *gtkTheme;
        Scheme expected;
    };
    const Case cases[] = {
        {"", std::nullopt, "", Scheme::NoPreference},
        {"", 1u, "", Scheme::Dark},
        {"", 2u, "", Scheme::Light},
        {"", 0u, "", Scheme::NoPreference},
        {"", 7u, "", Scheme::NoPreference},
        {" Dark ", 2u, "", Scheme::Dark},
        {"light", 1u, "Adwaita:dark", Scheme::Light},
        {"sepia", 1u, "", Scheme::Dark},
        {"", std::nullopt, "Adwaita:dark", Scheme::Dark},
        {"", std::nullopt, "Breeze-Dark", Scheme::Dark},
        {"", 2u, "Adwaita:dark", Scheme::Light},
        {"", std::nullopt, "Adwaita", Scheme::NoPreference},
    };
    for (const Case &c : cases) {
        // Labels each failure, for example " Dark  / 2 / ".
        SCOPED_TRACE(std::string(c.override) + " / " + (c.portal ? std::to_string(*c.portal) : "-") + " / " +
                     c.gtkTheme);
        EXPECT_EQ(DesktopAppearance::resolve(QString::fromUtf8(c.override), c.portal, QString::fromUtf8(c.gtkTheme)),
                  c.expected);
    }
}

TEST(DesktopAppearance, DarkPaletteIsDarkAndReadableInEveryGroup)
{
    const QPalette light = QGuiApplication::palette();
    // Light keeps the platform's palette, only its faint roles made readable.
    EXPECT_EQ(DesktopAppearance::paletteFor(Scheme::Light, light), ThemeContrast::readablePalette(light));
    EXPECT_EQ(DesktopAppearance::paletteFor(Scheme::NoPreference, light), ThemeContrast::readablePalette(light));
    EXPECT_EQ(DesktopAppearance::paletteFor(Scheme::Light, light).color(QPalette::Window),
              light.color(QPalette::Window));
    const QPalette dark = DesktopAppearance::paletteFor(Scheme::Dark, light);
    // Window and Base stay below lightness 60, and each text role is more than 150 lighter than
    // the window in both the active and the inactive group.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_LT(dark.color(group, QPalette::Window).lightness(), 60);
        EXPECT_LT(dark.color(group, QPalette::Base).lightness(), 60);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            EXPECT_GT(dark.color(group, role).lightness() - dark.color(group, QPalette::Window).lightness(), 150);
        }
    }
    // Disabled text stays visible but is clearly dimmer.
    EXPECT_LT(dark.color(QPalette::Disabled, QPalette::Text).lightness(),
              dark.color(QPalette::Active, QPalette::Text).lightness());
    // Disabled text sits lower than active text but still more than 60 above the disabled window.
    EXPECT_GT(dark.color(QPalette::Disabled, QPalette::Text).lightness(),
              dark.color(QPalette::Disabled, QPalette::Window).lightness() + 60);
}

// Answers Settings.Read the way xdg-desktop-portal does: the value wrapped in one
// variant more than the setting itself.
class FakeSettingsPortal : public QDBusVirtualObject {
public:
    // The value every Read answers; 1 means dark in the resolve table.
    uint scheme = 1;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves other interfaces and methods to the connection's default
        // handling.
        if (message.interface() != settingsInterface || message.member() != QLatin1String("Read"))
            return false;
        const QVariantList args = message.arguments();
        // Any other key gets a NotFound error reply, so only the appearance color-scheme has a
        // value.
        if (args.value(0).toString() != QLatin1String("org.freedesktop.appearance") ||
            args.value(1).toString() != QLatin1String("color-scheme")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        const QDBusVariant inner(QVariant::fromValue(scheme));
        // The reply is a variant holding a variant that holds the uint, one level deeper than the
        // SettingChanged signal carries.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner)))));
        return true;
    }
};

// Counts the portal's change signals as the app's own connection receives them.
class SettingListener : public QObject {
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void onSettingChanged(const QString &, const QString &, const QDBusVariant &) { ++heard; }
};

class AppearanceOverBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping inside SetUp leaves the bus members empty; TearDown still runs and checks for
        // that.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // Cleared so that the host's override or GTK theme cannot decide the scheme.
        qunsetenv("LERNOX_APPEARANCE");
        qunsetenv("GTK_THEME");
        // Kept for restoring in TearDown and as the base for readablePalette comparisons.
        original = QGuiApplication::palette();
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        // Two named connections make the portal and the app separate clients of the private bus.
        portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus->address(), "portal"));
        appBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus->address(), "app"));
        ASSERT_TRUE(portalBus->isConnected() && appBus->isConnected());
    }
    void TearDown() override
    {
        QGuiApplication::setPalette(original);
        // Null when SetUp skipped or failed before connecting.
        if (portalBus)
            portalBus->unregisterObject(portalPath);
        portalThread.quit();
        portalThread.wait();
        portalBus.reset();
        appBus.reset();
        // Drops the named connections so the next test can reuse "portal" and "app".
        QDBusConnection::disconnectFromBus("portal");
        QDBusConnection::disconnectFromBus("app");
        qunsetenv("LERNOX_APPEARANCE");
    }
    // The app reads the setting with a blocking call, so the portal answers from its own thread.
    void offerPortal()
    {
        // Started before the move, so the portal's messages are handled on that thread while the
        // main thread blocks in the app's Read call.
        portalThread.start();
        portal.moveToThread(&portalThread);
        ASSERT_TRUE(portalBus->registerService(portalService));
        ASSERT_TRUE(portalBus->registerVirtualObject(portalPath, &portal));
    }
    void announce(uint scheme)
    {
        // The signal carries the value wrapped only once, unlike the Read reply.
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        portalBus->send(signal);
    }
    // Uses the same lightness threshold of 60 as the dark palette checks.
    static bool darkNow() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 60; }

    QPalette original;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<QDBusConnection> portalBus, appBus;
    QThread portalThread;
    FakeSettingsPortal portal;
};

TEST_F(AppearanceOverBus, FollowsThePortalAtStartAndWhenItChanges)
{
    offerPortal();
    DesktopAppearance appearance(*appBus);
    // start reads the portal with a blocking call, so Dark holds right away without waiting.
    appearance.start();
    EXPECT_EQ(appearance.scheme(), Scheme::Dark);
    EXPECT_TRUE(darkNow());

    announce(2);
    ASSERT_TRUE(waitFor([&] { return appearance.scheme() == Scheme::Light; }));
    // Light restores the original palette with only its faint roles adjusted.
    EXPECT_EQ(QGuiApplication::palette(), ThemeContrast::readablePalette(original));

    announce(1);
    ASSERT_TRUE(waitFor([&] { return appearance.scheme() == Scheme::Dark; }));
    EXPECT_TRUE(darkNow());
}

TEST_F(AppearanceOverBus, OverrideWinsOverThePortal)
{
    offerPortal();
    // Set before construction so that start already sees the override.
    qputenv("LERNOX_APPEARANCE", "light");
    DesktopAppearance appearance(*appBus);
    appearance.start();
    EXPECT_EQ(appearance.scheme(), Scheme::Light);
    // Heard on the same connection as the appearance's own subscription: once the listener
    // has it, the appearance has had it too.
    SettingListener listener;
    ASSERT_TRUE(appBus->connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                                &listener, SLOT(onSettingChanged(QString, QString, QDBusVariant))));
    announce(1);
    ASSERT_TRUE(waitFor([&] { return listener.heard == 1; }));
    // Runs work the appearance may have queued on receiving the signal before checking that
    // nothing changed.
    test_support::runQueuedEvents();
    EXPECT_EQ(appearance.scheme(), Scheme::Light);
    EXPECT_FALSE(darkNow());
}

TEST_F(AppearanceOverBus, NoPortalKeepsThePlatformPalette)
{
    // No portal is registered, so the read fails and neither override nor GTK theme is set.
    DesktopAppearance appearance(*appBus);
    appearance.start();
    EXPECT_EQ(appearance.scheme(), Scheme::NoPreference);
    EXPECT_EQ(QGuiApplication::palette(), ThemeContrast::readablePalette(original));
}

} // namespace

#include "test_appearance.moc"
