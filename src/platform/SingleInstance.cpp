#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

namespace {

// A running Lernox answers at once (the methods only queue work); one that is stuck is
// reported rather than waited for.
constexpr int handOverTimeoutMs = 10000;
// Owner gone between our failed claim and the call: try again, but not forever.
constexpr int rounds = 3;

QString methodName(SingleInstance::Request request)
{
    return request == SingleInstance::Request::Capture ? QStringLiteral("Capture") : QStringLiteral("Show");
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Outcome SingleInstance::claimOrHandOver(std::optional<Request> request, const QString &activationToken,
                                                        QString *error)
{
    QString why;
    if (!m_bus.isConnected()) {
        why = m_bus.lastError().message();
        if (error)
            *error = why.isEmpty() ? QStringLiteral("no session bus") : why;
        return Outcome::NoBus;
    }
    if (m_owner)
        return Outcome::Owner;
    for (int round = 0; round < rounds; ++round) {
        switch (claim(&why)) {
        case Claim::Owned: return Outcome::Owner;
        case Claim::Error:
            if (error)
                *error = why;
            return Outcome::Failed;
        case Claim::Taken: break;
        }
        if (!request)
            return Outcome::HandedOver;
        bool ownerGone = false;
        if (handOver(*request, activationToken, &ownerGone, &why))
            return Outcome::HandedOver;
        if (!ownerGone)
            break;
    }
    if (error)
        *error = QStringLiteral("Lernox is running but did not take the request: ") + why;
    return Outcome::Failed;
}

SingleInstance::Claim SingleInstance::claim(QString *error)
{
    // The object first, so that a request sent the moment the name is ours finds it.
    if (!m_registered) {
        m_registered = m_bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);
        if (!m_registered) {
            *error = QStringLiteral("cannot export %1: %2").arg(objectPath(), m_bus.lastError().message());
            return Claim::Error;
        }
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        serviceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        *error = QStringLiteral("cannot claim %1: %2").arg(serviceName(), reply.error().message());
        return Claim::Error;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return Claim::Taken;
    m_owner = true;
    // Before anything else hears of the quit: a Lernox started while this one winds down
    // (the restart after a restore) must find the name free.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SingleInstance::release, Qt::DirectConnection);
    return Claim::Owned;
}

bool SingleInstance::handOver(Request request, const QString &activationToken, bool *ownerGone, QString *error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), serviceName(), methodName(request));
    call << activationToken;
    // Only a running Lernox: the bus must not start one for us (that would be this process's job).
    call.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, handOverTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QDBusError failure(reply);
    *ownerGone = failure.type() == QDBusError::ServiceUnknown ||
        failure.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    *error = failure.message();
    return false;
}

void SingleInstance::release()
{
    if (m_owner) {
        m_bus.interface()->unregisterService(serviceName());
        m_owner = false;
    }
    if (m_registered) {
        m_bus.unregisterObject(objectPath());
        m_registered = false;
    }
}

void SingleInstance::Capture(const QString &activationToken)
{
    emit captureRequested(activationToken);
}

void SingleInstance::Show(const QString &activationToken)
{
    emit showRequested(activationToken);
}
