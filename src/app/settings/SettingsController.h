#pragma once

#include "ScreenController.h"

#include "AppContext.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountBackend;
class QuestionAnalysis;

// State of the settings window: the connection test, the signed-in account and sign-out.
class SettingsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString accountText READ accountText NOTIFY accountChanged)
    Q_PROPERTY(bool canSignOut READ canSignOut NOTIFY accountChanged)
    Q_PROPERTY(QString shortcutText READ shortcutText CONSTANT)

public:
    // From QML: the services arrive with `app`.
    explicit SettingsController(QObject *parent = nullptr);
    SettingsController(AccountBackend *account, QuestionAnalysis *analysis, QObject *parent = nullptr);

    QString status() const { return m_status; }
    // Mint when the text begins with "Connected", warm otherwise: the colour follows the prefix only.
    QColor statusColor() const;
    static QColor colorForStatus(const QString &status);
    bool testing() const { return m_testing; }
    QString accountText() const;
    bool canSignOut() const;
    // The global capture shortcut, as the Linux keyboard names it.
    static QString shortcutText() { return QStringLiteral("Ctrl+Shift+U"); }

    Q_INVOKABLE void test();
    Q_INVOKABLE void signOut();

signals:
    void statusChanged();
    void testingChanged();
    void accountChanged();
    void testFinished();

protected:
    void attach(AppContext &app) override;

private:
    static QCoro::Task<> runTest(QPointer<SettingsController> self, QuestionAnalysis *analysis);
    void setStatus(const QString &v);
    void setTesting(bool v);
    void init(AccountBackend *account, QuestionAnalysis *analysis);
    AccountBackend *m_account = nullptr;
    QuestionAnalysis *m_analysis = nullptr;
    QString m_status;
    bool m_testing = false;
};
