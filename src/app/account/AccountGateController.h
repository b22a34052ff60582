/*
 * Declares the account gate's controller: form fields, mode and submit state exposed to QML, and
 * one asynchronous request per submit. Setters emit only on real change. The email, password and
 * working changes also emit canSubmitChanged. submit() trims name and email, sets working and
 * starts run. When the request ends, run stores any failure text as message, clears working and
 * emits finished.
 */
#pragma once

#include "ScreenController.h"

#include "AppContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountBackend;

// State and rules of the account gate: sign in or create an account on one card.
class AccountGateController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY modeChanged)
    Q_PROPERTY(bool createMode READ createMode NOTIFY modeChanged)

public:
    // Counted in grapheme clusters, so an emoji made of several code units counts once.
    static constexpr int minimumPasswordLength = 8;

    // From QML: the services arrive with `app`.
    explicit AccountGateController(QObject *parent = nullptr);
    // Takes the backend directly, without attach.
    explicit AccountGateController(AccountBackend *account, QObject *parent = nullptr);

    int mode() const { return m_mode; }
    // Any nonzero value becomes 1. Switching keeps the typed fields but clears the message.
    void setMode(int mode);
    bool createMode() const { return m_mode != 0; }
    QString name() const { return m_name; }
    void setName(const QString &v);
    QString email() const { return m_email; }
    void setEmail(const QString &v);
    QString password() const { return m_password; }
    void setPassword(const QString &v);
    // True from submit until the request ends, which also blocks canSubmit.
    bool working() const { return m_working; }
    QString message() const { return m_message; }
    bool canSubmit() const;
    QString submitTitle() const;

    // Runs the request; returns at once. A press while working does nothing.
    Q_INVOKABLE void submit();

signals:
    void modeChanged();
    void nameChanged();
    void emailChanged();
    void passwordChanged();
    void workingChanged();
    void messageChanged();
    void canSubmitChanged();
    // The request has ended, with or without a message.
    void finished();

protected:
    void attach(AppContext &app) override;

private:
    // Static, holding the controller through a QPointer so a destroyed gate drops the result. The
    // strings are taken by value and so live in the coroutine frame.
    static QCoro::Task<> run(QPointer<AccountGateController> self, AccountBackend *account, bool create, QString name,
                             QString email, QString password);
    void setWorking(bool v);
    void setMessage(const QString &v);
    // Not owned; while null, submit does nothing.
    AccountBackend *m_account = nullptr;
    // 0 is sign in, 1 is create account.
    int m_mode = 0;
    QString m_name;
    QString m_email;
    QString m_password;
    bool m_working = false;
    QString m_message;
};
