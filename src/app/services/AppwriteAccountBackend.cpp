/*
 * Adapts the shared cloud service to the screens' account interface. The getters read the service
 * directly. Each operation awaits the matching service call. The service's change signals are
 * re-emitted as the interface's own.
 */
#include "AppwriteAccountBackend.h"

#include "cloud/AppwriteService.h"

AppwriteAccountBackend::AppwriteAccountBackend(AppwriteService &cloud, QObject *parent) :
    AccountBackend(parent), m_cloud(cloud)
{
    // Signal-to-signal connections, so views bound to the interface learn of sign-in changes
    // without knowing the service.
    connect(&m_cloud, &AppwriteService::userChanged, this, &AccountBackend::userChanged);
    connect(&m_cloud, &AppwriteService::isRestoringSessionChanged, this, &AccountBackend::isRestoringSessionChanged);
}

std::optional<LernoxUser> AppwriteAccountBackend::user() const
{
    return m_cloud.user();
}

bool AppwriteAccountBackend::isRestoringSession() const
{
    return m_cloud.isRestoringSession();
}

QCoro::Task<> AppwriteAccountBackend::signIn(QString email, QString password)
{
    co_await m_cloud.signIn(std::move(email), std::move(password));
}

QCoro::Task<> AppwriteAccountBackend::createAccount(QString name, QString email, QString password)
{
    co_await m_cloud.createAccount(std::move(name), std::move(email), std::move(password));
}

QCoro::Task<> AppwriteAccountBackend::signOut()
{
    co_await m_cloud.signOut();
}
