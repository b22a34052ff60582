/*
 * Declares the account adapter, which keeps only a reference to the service. The service must
 * therefore outlive every adapter built on it.
 */
#pragma once

#include "AccountBackend.h"

class AppwriteService;

// The screens' account seam over the shared cloud service.
class AppwriteAccountBackend : public AccountBackend {
    Q_OBJECT
public:
    explicit AppwriteAccountBackend(AppwriteService &cloud, QObject *parent = nullptr);

    std::optional<LernoxUser> user() const override;
    bool isRestoringSession() const override;
    QCoro::Task<> signIn(QString email, QString password) override;
    QCoro::Task<> createAccount(QString name, QString email, QString password) override;
    QCoro::Task<> signOut() override;

private:
    // Borrowed, never owned.
    AppwriteService &m_cloud;
};
