#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The signed-in user as the screens see it.
struct AccountUser {
    QString id;
    QString email;
    QString name;
    bool isAdmin = false;
    friend bool operator==(const AccountUser &, const AccountUser &) = default;
};

// What the screens need from the account side of the cloud service. The real
// service is adapted to it in main; tests use fakes. Operations throw a
// lernox::Error (or another std::exception) on failure.
class AccountBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<AccountUser> user() const = 0;
    virtual bool isRestoringSession() const = 0;
    virtual QCoro::Task<> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<> createAccount(QString name, QString email, QString password) = 0;
    virtual QCoro::Task<> signOut() = 0;

signals:
    void userChanged();
    void isRestoringSessionChanged();
};
