/*
 * Runs the question bank screen's debounced search. Each change of the search text raises a
 * generation counter and arms a single-shot timer. Once the deadline on the injected clock has
 * passed, load starts a coroutine against the cloud. A reply is applied only if its generation
 * still matches, so late replies of older searches are dropped. Selecting a row opens a detail
 * controller that fetches its image, and a current index drives keyboard movement over the
 * results.
 */
#include "BankController.h"

#include "BankCloud.h"
#include "core/Error.h"

#include <algorithm>

BankController::BankController(QObject *parent) : ScreenController(parent), m_questions(this)
{
    init(nullptr, {});
}

BankController::BankController(BankCloud *cloud, Clock clock, QObject *parent) : ScreenController(parent), m_questions(this)
{
    init(cloud, std::move(clock));
}

void BankController::attach(AppContext &app)
{
    m_cloud = app.bankCloud();
    if (app.clock())
        m_clock = app.clock();
}

void BankController::init(BankCloud *cloud, Clock clock)
{
    m_cloud = cloud;
    // Without a given clock the steady clock is used.
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_searchTimer, &QTimer::timeout, this, &BankController::checkSearchDue);
}

BankController::~BankController() = default;

void BankController::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    emit searchChanged();
    restartSearch();
}

void BankController::appear()
{
    restartSearch();
}

void BankController::retry()
{
    // Retrying invalidates any search under way, cancels the waiting one and loads at once,
    // without the delay.
    ++m_generation;
    m_pending = false;
    m_searchTimer.stop();
    load();
}

void BankController::restartSearch()
{
    // The waiting search, or the one under way, no longer counts.
    ++m_generation;
    // The search now made stale no longer shows as loading.
    setLoading(false);
    m_pending = true;
    // The deadline is kept apart from the timer, so checkSearchDue decides by the injected clock
    // and not by the timer alone.
    m_deadline = m_clock() + searchDelay;
    m_searchTimer.start(searchDelay);
}

void BankController::checkSearchDue()
{
    if (!m_pending)
        return;
    const auto left = m_deadline - m_clock();
    if (left > std::chrono::steady_clock::duration::zero()) {
        // Rearms for the time left, rounded up to whole milliseconds and at least 1: with 0.3 ms
        // left it waits 1 ms, not 0.
        m_searchTimer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
        return;
    }
    m_pending = false;
    m_searchTimer.stop();
    load();
}

void BankController::load()
{
    setLoading(true);
    runLoad(this, m_cloud, m_search, m_generation);
}

QCoro::Task<> BankController::runLoad(QPointer<BankController> self, BankCloud *cloud, QString query,
                                      quint64 generation)
{
    QList<GlobalBankQuestion> found;
    QString failure;
    try {
        // A missing cloud becomes an ordinary failure with a message, shown like any other error.
        if (!cloud)
            throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
        found = co_await cloud->globalBank(query, resultCount);
    } catch (...) {
        failure = errorDescription(std::current_exception());
        // An error without a description still gets a message, so the failure never looks like
        // success, which is marked by an empty text.
        if (failure.isEmpty())
            failure = QStringLiteral("Lernox Cloud could not search the question bank.");
    }
    if (!self || self->m_generation != generation)
        co_return; // a newer search has started since
    if (failure.isEmpty()) {
        self->m_questions.setQuestions(std::move(found));
        self->setCurrentIndex(-1); // new results: the keyboard starts again at the first card
        self->setErrorMessage(QString());
    } else {
        self->setErrorMessage(failure);
    }
    self->setLoading(false);
}

void BankController::select(int row)
{
    // Rows outside the results are ignored.
    if (row < 0 || row >= m_questions.rowCount())
        return;
    // Any open detail is released before the new one replaces it.
    closeDetail();
    m_detail = new BankQuestionDetailController(m_questions.questions().at(row), m_cloud, this);
    emit detailChanged();
    m_detail->fetchImage();
}

void BankController::setCurrentIndex(int row)
{
    // Clamped to the range -1 to count-1, where -1 means no current card: 7 with 5 rows becomes 4,
    // and with no rows the index is always -1.
    row = m_questions.rowCount() == 0 ? -1 : std::clamp(row, -1, m_questions.rowCount() - 1);
    if (row == m_currentIndex)
        return;
    m_currentIndex = row;
    emit currentIndexChanged();
}

bool BankController::moveCurrent(int step)
{
    const int count = m_questions.rowCount();
    if (count == 0)
        return false;
    // With no current card, any step lands on the first.
    if (m_currentIndex < 0) {
        setCurrentIndex(0);
        return true;
    }
    const int target = m_currentIndex + step;
    // A step above the first row returns false and leaves the index as it is.
    if (target < 0)
        return false;
    // Down from a row above a shorter last row lands on the last card.
    setCurrentIndex(std::min(target, count - 1));
    return true;
}

void BankController::closeDetail()
{
    if (!m_detail)
        return;
    BankQuestionDetailController *old = m_detail;
    // Cleared and signalled before deleteLater, so nothing reaches the old controller through
    // detail once its deletion is scheduled.
    m_detail = nullptr;
    emit detailChanged();
    old->deleteLater();
}

void BankController::setLoading(bool v)
{
    if (v == m_loading)
        return;
    m_loading = v;
    emit loadingChanged();
}

void BankController::setErrorMessage(const QString &v)
{
    if (v == m_errorMessage)
        return;
    m_errorMessage = v;
    emit errorMessageChanged();
}
