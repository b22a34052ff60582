#pragma once

#include "ScreenController.h"

#include "AppContext.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class StudySession;

// The study-session sheet. Its fields write the preferences on every keystroke, so
// Cancel only leaves "active" as it was.
class SessionSetupController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString context READ context WRITE setContext NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)

public:
    // From QML: the services arrive with `app`.
    explicit SessionSetupController(QObject *parent = nullptr);
    explicit SessionSetupController(StudySession *session, QObject *parent = nullptr);

    QString context() const;
    void setContext(const QString &v);
    QString url() const;
    void setUrl(const QString &v);
    bool active() const;
    // A context of blanks and line breaks only cannot start or re-save a session.
    bool canSave() const;
    QString saveTitle() const;

    // "Start session" / "Save".
    Q_INVOKABLE void save();
    Q_INVOKABLE void endSession();
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void closeRequested();

protected:
    void attach(AppContext &app) override;
    void init(StudySession *session);

private:
    QPointer<StudySession> m_session;
};
