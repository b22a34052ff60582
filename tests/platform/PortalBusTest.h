#pragma once

// A test against a stand-in desktop portal: a private D-Bus daemon with two connections on
// it, the portal's side and the application's, each named afresh for every test.
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

class PortalBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        static int serial = 0;
        const QString suffix = QString::number(++serial);
        portalName = QStringLiteral("portal-side-") + suffix;
        appName = QStringLiteral("app-side-") + suffix;
        ASSERT_TRUE(QDBusConnection::connectToBus(bus->address(), portalName).isConnected());
        ASSERT_TRUE(QDBusConnection::connectToBus(bus->address(), appName).isConnected());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(portalName);
        QDBusConnection::disconnectFromBus(appName);
    }

    QDBusConnection portalBus() const { return QDBusConnection(portalName); }
    QDBusConnection appBus() const { return QDBusConnection(appName); }

    std::unique_ptr<PrivateBus> bus;
    QString portalName, appName;
};
