#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "QuestionListModel.h"
#include "RelativeTime.h"

#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

class StudySession;
class StudyStore;

// The home screen: today's figures, the six newest questions and the study session.
// "Today" is the local calendar day of the given clock and time zone.
class DashboardController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int todayCount READ todayCount NOTIFY figuresChanged)
    Q_PROPERTY(QString todayCountText READ todayCountText NOTIFY figuresChanged)
    Q_PROPERTY(QString timeFocused READ timeFocused NOTIFY figuresChanged)
    Q_PROPERTY(QString readyToRevisit READ readyToRevisitText NOTIFY figuresChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY figuresChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY figuresChanged)
    Q_PROPERTY(QString greetingSubtitle READ greetingSubtitle NOTIFY figuresChanged)
    Q_PROPERTY(QuestionListModel *recent READ recent NOTIFY appChanged)
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionContext READ sessionContext NOTIFY sessionChanged)
    Q_PROPERTY(bool editingSession READ editingSession WRITE setEditingSession NOTIFY editingSessionChanged)
    Q_PROPERTY(QString captureHint READ captureHint CONSTANT)

public:
    static constexpr int recentCount = 6;

    // From QML: the services arrive with `app`.
    explicit DashboardController(QObject *parent = nullptr);
    // `now` empty: the system clock; `zone` invalid: the system time zone.
    DashboardController(StudyStore *store, StudySession *session, RelativeTime *relativeTime, WallClock now = {},
                        QTimeZone zone = {}, QObject *parent = nullptr);
    ~DashboardController() override;

    int todayCount() const { return m_todayCount; }
    QString todayCountText() const { return QString::number(m_todayCount); }
    QString timeFocused() const;
    double timeFocusedSeconds() const { return m_todaySeconds; }
    int readyToRevisit() const { return m_readyToRevisit; }
    QString readyToRevisitText() const { return QString::number(m_readyToRevisit); }
    int totalCount() const { return m_totalCount; }
    QString totalText() const;
    QString greetingSubtitle() const;
    QuestionListModel *recent() const { return m_recent; }
    bool sessionActive() const;
    QString sessionContext() const;
    bool editingSession() const { return m_editingSession; }
    void setEditingSession(bool v);
    // The other ways to capture: the menu command and hot key, and paste.
    QString captureHint() const { return QStringLiteral("Ctrl+Shift+U or Ctrl+V"); }
    StudySession *session() const { return m_session; }

    // Counts again from the store (the store's changes and the shared tick call it).
    Q_INVOKABLE void refresh();

signals:
    void figuresChanged();
    void sessionChanged();
    void editingSessionChanged();

protected:
    void attach(AppContext &app) override;
    void init(StudyStore *store, StudySession *session, RelativeTime *relativeTime, WallClock now, QTimeZone zone);

private:
    QPointer<StudyStore> m_store;
    QPointer<StudySession> m_session;
    Clocks m_clocks;
    QTimeZone m_zone;
    QuestionListModel *m_recent = nullptr;
    int m_todayCount = 0;
    double m_todaySeconds = 0;
    int m_readyToRevisit = 0;
    int m_totalCount = 0;
    bool m_editingSession = false;
};
