#pragma once

#include "AppContext.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class StudySession;

// The study-session sheet. Its fields write the preferences on every keystroke, so
// Cancel only leaves "active" as it was.
class SessionSetupController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppContext *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    Q_PROPERTY(QString context READ context WRITE setContext NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)

public:
    // From QML: the services arrive with `app`.
    explicit SessionSetupController(QObject *parent = nullptr);
    explicit SessionSetupController(StudySession *session, QObject *parent = nullptr);

    AppContext *app() const { return m_app; }
    void setApp(AppContext *app);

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
    void appChanged();
    void changed();
    void closeRequested();

protected:
    void init(StudySession *session);

private:
    QPointer<AppContext> m_app;
    QPointer<StudySession> m_session;
};
