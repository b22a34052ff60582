// The hot key through the desktop portal, against a stand-in portal on a private
// D-Bus daemon that this test starts (no desktop, no service activation).
#include "platform/GlobalHotKeyManager.h"
#include "platform/PortalHotKeyBackend.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Answers CreateSession and BindShortcuts the way xdg-desktop-portal does: the method
// returns the request handle, the outcome follows as Request::Response on that handle.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(bus) {}

    uint createResponse = 0;
    uint bindResponse = 0;
    bool echoShortcuts = true;
    bool offersShortcuts = true;
    bool sessionAsObjectPath = false;
    int createCalls = 0;
    QList<PortalShortcut> requested;
    QString session;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != shortcutsInterface || !offersShortcuts) {
            connection.send(
                message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            return true;
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("CreateSession")) {
            ++createCalls;
            const auto options = qdbus_cast<QVariantMap>(args.value(0));
            session = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                options.value(QStringLiteral("session_handle_token")).toString();
            const QVariant handle =
                sessionAsObjectPath ? QVariant::fromValue(QDBusObjectPath(session)) : QVariant(session);
            respond(message, connection, sender, options, createResponse, {{QStringLiteral("session_handle"), handle}});
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            EXPECT_EQ(qdbus_cast<QDBusObjectPath>(args.value(0)).path(), session);
            requested = qdbus_cast<QList<PortalShortcut>>(args.value(1));
            const auto options = qdbus_cast<QVariantMap>(args.value(3));
            QList<PortalShortcut> bound;
            if (echoShortcuts)
                bound = requested;
            respond(message, connection, sender, options, bindResponse,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

    void activate(const QString &sessionPath, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1234) << QVariantMap();
        m_bus.send(signal);
    }

private:
    void respond(const QDBusMessage &call, const QDBusConnection &connection, const QString &sender,
                 const QVariantMap &options, uint response, const QVariantMap &results)
    {
        const QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
            options.value(QStringLiteral("handle_token")).toString();
        connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    QDBusConnection m_bus;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        static int serial = 0;
        const QString suffix = QString::number(++serial);
        portalName = QStringLiteral("portal") + suffix;
        appName = QStringLiteral("app") + suffix;
        QDBusConnection portalBus = QDBusConnection::connectToBus(bus->address(), portalName);
        QDBusConnection appBus = QDBusConnection::connectToBus(bus->address(), appName);
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(appBus.isConnected());
        portal = std::make_unique<FakePortal>(portalBus);
    }

    void TearDown() override
    {
        portal.reset();
        QDBusConnection::disconnectFromBus(portalName);
        QDBusConnection::disconnectFromBus(appName);
    }

    // Puts the stand-in portal on the bus; without this call the bus has no portal at all.
    void offerPortal()
    {
        QDBusConnection portalBus(portalName);
        ASSERT_TRUE(portalBus.registerVirtualObject(portalPath, portal.get()));
        ASSERT_TRUE(portalBus.registerService(portalService));
    }

    std::unique_ptr<PortalHotKeyBackend> makeBackend()
    {
        return std::make_unique<PortalHotKeyBackend>(QDBusConnection(appName));
    }

    static HotKeyState settle(HotKeyBackend &backend)
    {
        QSignalSpy changes(&backend, &HotKeyBackend::stateChanged);
        while (backend.state() == HotKeyState::Pending && changes.wait(3000)) {}
        return backend.state();
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakePortal> portal;
    QString portalName, appName;
};

class PortalBindTest : public PortalTest, public ::testing::WithParamInterface<bool> {};

// Parameter: the portal sends the session handle as an object path instead of a string.
TEST_P(PortalBindTest, BindsCtrlShiftUAndReportsOnlyItsOwnActivations)
{
    portal->sessionAsObjectPath = GetParam();
    offerPortal();
    auto backend = makeBackend();
    backend->arm();
    EXPECT_EQ(backend->state(), HotKeyState::Pending);
    ASSERT_EQ(settle(*backend), HotKeyState::Armed);

    ASSERT_EQ(portal->requested.size(), 1);
    EXPECT_EQ(portal->requested[0].id, QStringLiteral("capture-question"));
    EXPECT_EQ(portal->requested[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+SHIFT+u"));
    EXPECT_EQ(portal->requested[0].properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Capture Question from Clipboard"));

    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    portal->activate(portal->session, QStringLiteral("something-else"));
    portal->activate(portalPath + QStringLiteral("/session/other/x"), QStringLiteral("capture-question"));
    portal->activate(portal->session, QStringLiteral("capture-question"));
    ASSERT_TRUE(activations.wait(3000));
    EXPECT_FALSE(activations.wait(200));
    EXPECT_EQ(activations.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalBindTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "SessionAsObjectPath" : "SessionAsString"; });

struct RefusalCase {
    const char *name;
    std::function<void(FakePortal &)> configure;
    bool portalOnBus;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

const RefusalCase refusals[] = {
    {"NoPortalOnTheBus", [](FakePortal &) {}, false},
    {"PortalWithoutGlobalShortcuts", [](FakePortal &p) { p.offersShortcuts = false; }, true},
    {"SessionRefused", [](FakePortal &p) { p.createResponse = 2; }, true},
    {"UserDeclinedTheShortcut", [](FakePortal &p) { p.bindResponse = 1; }, true},
    {"ShortcutMissingFromTheBoundList", [](FakePortal &p) { p.echoShortcuts = false; }, true},
};

class PortalRefusalTest : public PortalTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortalRefusalTest, EndsSilentlyUnavailable)
{
    GetParam().configure(*portal);
    if (GetParam().portalOnBus)
        offerPortal();
    auto backend = makeBackend();
    QSignalSpy activations(backend.get(), &HotKeyBackend::activated);
    backend->arm();
    EXPECT_EQ(settle(*backend), HotKeyState::Unavailable);
    if (!portal->session.isEmpty()) {
        portal->activate(portal->session, QStringLiteral("capture-question"));
        EXPECT_FALSE(activations.wait(200));
    }
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalRefusalTest, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortalTest, ManagerStartsTheSessionOnceAndPostsCaptureOnActivation)
{
    offerPortal();
    GlobalHotKeyManager manager(makeBackend());
    QSignalSpy states(&manager, &GlobalHotKeyManager::stateChanged);
    manager.start();
    manager.start();
    while (manager.state() == HotKeyState::Pending && states.wait(3000)) {}
    ASSERT_EQ(manager.state(), HotKeyState::Armed);
    EXPECT_EQ(portal->createCalls, 1);

    QSignalSpy captures(&manager, &GlobalHotKeyManager::captureQuestion);
    portal->activate(portal->session, QStringLiteral("capture-question"));
    ASSERT_TRUE(captures.wait(3000));
    EXPECT_EQ(captures.count(), 1);
}

} // namespace
