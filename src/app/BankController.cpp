#include "BankController.h"

#include "BankCloud.h"
#include "ErrorText.h"

BankController::BankController(BankCloud *cloud, Clock clock, QObject *parent) :
    QObject(parent), m_cloud(cloud), m_clock(std::move(clock)), m_questions(this)
{
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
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

void BankController::restartSearch()
{
    // The waiting search, or the one under way, no longer counts.
    ++m_generation;
    setLoading(false);
    m_pending = true;
    m_deadline = m_clock() + searchDelay;
    m_searchTimer.start(searchDelay);
}

void BankController::checkSearchDue()
{
    if (!m_pending)
        return;
    const auto left = m_deadline - m_clock();
    if (left > std::chrono::steady_clock::duration::zero()) {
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
        if (!cloud)
            throw lernox::Error(QStringLiteral("Lernox Cloud is not available."));
        found = co_await cloud->globalBank(query, resultCount);
    } catch (...) {
        failure = errorDescription(std::current_exception());
        if (failure.isEmpty())
            failure = QStringLiteral("Lernox Cloud could not search the question bank.");
    }
    if (!self || self->m_generation != generation)
        co_return; // a newer search has started since
    if (failure.isEmpty()) {
        self->m_questions.setQuestions(std::move(found));
        self->setErrorMessage(QString());
    } else {
        self->setErrorMessage(failure);
    }
    self->setLoading(false);
}

void BankController::select(int row)
{
    if (row < 0 || row >= m_questions.rowCount())
        return;
    closeDetail();
    m_detail = new BankQuestionDetailController(m_questions.questions().at(row), m_cloud, this);
    emit detailChanged();
    m_detail->fetchImage();
}

void BankController::closeDetail()
{
    if (!m_detail)
        return;
    BankQuestionDetailController *old = m_detail;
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
