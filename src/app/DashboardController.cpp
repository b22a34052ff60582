/*
 * Computes the dashboard figures from the study store: the questions created today in the chosen
 * time zone, their summed study seconds, the questions marked as trouble and the total count. init
 * connects the store's insert, remove and change signals and the relative-time tick to refresh.
 * refresh recomputes every figure and emits figuresChanged only when one differs. The text getters
 * format the cached figures, and the session getters read the shared study session.
 */
#include "DashboardController.h"

#include "AppContext.h"
#include "StudySession.h"
#include "store/QuestionRecord.h"
#include "core/StudyDuration.h"
#include "core/TroubleLevel.h"
#include "store/StudyStore.h"

// Does no init; attach supplies the services later.
DashboardController::DashboardController(QObject *parent) : ScreenController(parent)
{}

DashboardController::DashboardController(StudyStore *store, StudySession *session, RelativeTime *relativeTime,
                                         WallClock now, QTimeZone zone, QObject *parent) :
    ScreenController(parent)
{
    init(store, session, relativeTime, std::move(now), std::move(zone));
}

DashboardController::~DashboardController() = default;

void DashboardController::attach(AppContext &app)
{
    // The empty clock and zone make init fall back to the current UTC time and the system time
    // zone.
    init(app.store(), app.session(), app.relativeTime(), {}, {});
}

void DashboardController::init(StudyStore *store, StudySession *session, RelativeTime *relativeTime, WallClock now,
                               QTimeZone zone)
{
    m_store = store;
    m_session = session;
    m_now = now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); };
    m_zone = zone.isValid() ? std::move(zone) : QTimeZone::systemTimeZone();
    // A repeated init replaces the recent-questions model; deleting a null pointer does nothing.
    delete m_recent;
    m_recent = new QuestionListModel(store, relativeTime, recentCount, this);
    if (store) {
        connect(store, &StudyStore::questionInserted, this, &DashboardController::refresh);
        connect(store, &StudyStore::questionRemoved, this, &DashboardController::refresh);
        connect(store, &StudyStore::questionChanged, this, &DashboardController::refresh);
    }
    // Midnight passes without any change to the store.
    if (relativeTime)
        connect(relativeTime, &RelativeTime::tick, this, &DashboardController::refresh);
    if (session)
        connect(session, &StudySession::changed, this, &DashboardController::sessionChanged);
    refresh();
}

void DashboardController::refresh()
{
    int today = 0, revisit = 0;
    double seconds = 0;
    if (m_store) {
        // Day limits come from startOfDay in the zone, so a 23- or 25-hour day at a clock change
        // is counted correctly, and a question at 23:30 local time counts for that day even when
        // its UTC date is the next one.
        const QDate day = m_now().toTimeZone(m_zone).date();
        const qint64 start = day.startOfDay(m_zone).toMSecsSinceEpoch();
        const qint64 end = day.addDays(1).startOfDay(m_zone).toMSecsSinceEpoch();
        for (const QuestionRecord *q : m_store->questions(StudyStore::Order::NewestFirst)) {
            const qint64 t = q->createdAt().toMSecsSinceEpoch();
            if (t >= start && t < end) {
                ++today;
                seconds += q->durationSeconds();
            }
            // The revisit count covers every question in the store, not only today's.
            if (TroubleLevel::isTrouble(q->trouble()))
                ++revisit;
        }
    }
    const int total = m_store ? m_store->questionCount() : 0;
    // All four figures are compared, so a tick that changes nothing emits no signal.
    if (today == m_todayCount && seconds == m_todaySeconds && revisit == m_readyToRevisit && total == m_totalCount)
        return;
    m_todayCount = today;
    m_todaySeconds = seconds;
    m_readyToRevisit = revisit;
    m_totalCount = total;
    emit figuresChanged();
}

QString DashboardController::timeFocused() const
{
    // Formats the seconds cached by the last refresh; nothing is recomputed here.
    return studyTotalDuration(m_todaySeconds);
}

QString DashboardController::totalText() const
{
    return QString::number(m_totalCount) + QStringLiteral(" total");
}

QString DashboardController::greetingSubtitle() const
{
    return m_todayCount > 0 ? QStringLiteral("Keep the momentum going.")
                            : QStringLiteral("Start with the question in your clipboard.");
}

bool DashboardController::sessionActive() const
{
    return m_session && m_session->active();
}

QString DashboardController::sessionContext() const
{
    return m_session ? m_session->context() : QString();
}

void DashboardController::setEditingSession(bool v)
{
    if (v == m_editingSession)
        return;
    m_editingSession = v;
    emit editingSessionChanged();
}
