#pragma once

#include "core/LernoxUser.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// What the screens need from the account side of the cloud service. The real
// service is adapted to it in main; tests use fakes. Operations throw a
// lernox::Error (or another std::exception) on failure.
class AccountBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<LernoxUser> user() const = 0;
    virtual bool isRestoringSession() const = 0;
    virtual QCoro::Task<> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<> createAccount(QString name, QString email, QString password) = 0;
    virtual QCoro::Task<> signOut() = 0;

signals:
    void userChanged();
    void isRestoringSessionChanged();
};
