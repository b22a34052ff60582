#include "QuizAssembly.h"

#include "core/Error.h"
#include "store/StudyStore.h"
#include "core/AiStatus.h"

#include <QSet>
#include <algorithm>

const QString QuizAssembly::bankUnavailableNotice =
    QStringLiteral("The shared question bank was unavailable, so Lernox used your local questions and history.");

namespace {

template<typename T>
QList<T *> liveOnly(const QList<QPointer<T>> &guarded)
{
    QList<T *> out;
    out.reserve(guarded.size());
    for (const QPointer<T> &p : guarded)
        if (p)
            out.append(p.data());
    return out;
}

template<typename T>
QList<QPointer<T>> guard(const QList<T *> &records)
{
    return QList<QPointer<T>>(records.begin(), records.end());
}

// Candidates whose question was deleted while the assembly waited are dropped.
QList<QuizCandidate> stillStored(const StudyStore *store, const QList<QuizCandidate> &candidates)
{
    QList<QuizCandidate> out;
    for (const QuizCandidate &c : candidates)
        if (c.question && store && store->question(c.id()) == c.question)
            out.append(c);
    return out;
}

QList<QuestionRecord *> stillStored(const StudyStore *store, const QList<QPointer<QuestionRecord>> &guarded)
{
    QList<QuestionRecord *> out;
    for (QuestionRecord *q : liveOnly(guarded))
        if (store && store->question(q->id()) == q)
            out.append(q);
    return out;
}

const QString kUnreadableReply = QStringLiteral("Lernox Cloud returned an unreadable response.");

} // namespace

QuizAssembly::QuizAssembly(StudyStore *store, PracticeCloud *cloud, QuizEngine::Clock clock, QObject *parent) :
    QObject(parent), m_store(store), m_cloud(cloud), m_clock(std::move(clock))
{}

void QuizAssembly::setShowingQuiz(bool showing)
{
    if (m_showingQuiz == showing)
        return;
    m_showingQuiz = showing;
    emit showingQuizChanged();
}

void QuizAssembly::setBuilding(bool building)
{
    if (m_building == building)
        return;
    m_building = building;
    emit buildingChanged();
}

void QuizAssembly::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

int QuizAssembly::bankShare(int count)
{
    return std::min(std::max(1, count / 3), count);
}

void QuizAssembly::build(const QString &request, int count)
{
    if (m_building)
        return;
    // The task runs on by itself; assemble() reports through the properties.
    auto task = assemble(request, count);
    Q_UNUSED(task);
}

void QuizAssembly::finish(QList<QuizCandidate> quiz, const QString &message)
{
    m_quiz = std::move(quiz);
    emit quizChanged();
    setErrorMessage(message);
    setBuilding(false);
    if (!m_quiz.isEmpty())
        setShowingQuiz(true);
}

QCoro::Task<> QuizAssembly::assemble(QString request, int count)
{
    if (m_building)
        co_return;
    QPointer<QuizAssembly> self(this);
    // The builder's stepper offers 1-20.
    count = std::clamp(count, minimumCount, maximumCount);
    setBuilding(true);
    setErrorMessage(QString());

    QList<QuestionRecord *> questions;
    QList<PracticeAttempt *> attempts;
    if (m_store) {
        questions = m_store->questions(StudyStore::Order::NewestFirst);
        attempts = m_store->attempts(StudyStore::Order::NewestFirst);
    }
    const QList<QPointer<QuestionRecord>> guardedQuestions = guard(questions);
    const QList<QPointer<PracticeAttempt>> guardedAttempts = guard(attempts);

    QList<QuizCandidate> local;
    bool ranked = false;
    try {
        local = co_await QuizEngine::candidates(m_cloud, request, questions, attempts, count, m_clock);
        ranked = true;
    } catch (...) {
        // Any failure of the meaning-based ranking falls back to words, silently.
    }
    if (!self)
        co_return;
    questions = stillStored(m_store, guardedQuestions);
    if (!ranked)
        local = QuizEngine::localCandidates(request, questions, liveOnly(guardedAttempts), count);

    QStringList excluding;
    for (const QuestionRecord *q : std::as_const(questions))
        if (!q->globalQuestionID().isEmpty())
            excluding.append(q->globalQuestionID());

    QList<QuizCandidate> bank;
    std::exception_ptr failure;
    try {
        const QList<GlobalBankQuestion> drawn = co_await m_cloud->globalQuiz(request, bankShare(count), excluding);
        if (!self)
            co_return;
        bank = co_await materialise(drawn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    local = stillStored(m_store, local);

    if (failure) {
        QList<QuizCandidate> quiz = local.mid(0, count);
        finish(quiz, quiz.isEmpty() ? errorDescription(failure, kUnreadableReply) : bankUnavailableNotice);
        co_return;
    }

    // Local questions first, then every bank question in the bank's order.
    QList<QuizCandidate> quiz = local.mid(0, std::max(0, count - int(bank.size())));
    quiz += bank;
    if (quiz.size() < count) {
        QSet<QUuid> taken;
        for (const QuizCandidate &c : std::as_const(quiz))
            taken.insert(c.id());
        for (const QuizCandidate &c : std::as_const(local)) {
            if (quiz.size() >= count)
                break;
            if (!taken.contains(c.id())) {
                quiz.append(c);
                taken.insert(c.id());
            }
        }
    }
    finish(quiz, QString());
}

QCoro::Task<QList<QuizCandidate>> QuizAssembly::materialise(QList<GlobalBankQuestion> bank)
{
    QPointer<StudyStore> store = m_store;
    PracticeCloud *cloud = m_cloud;
    QList<QuizCandidate> out;
    for (const GlobalBankQuestion &b : std::as_const(bank)) {
        // One request at a time, in the bank's order.
        const QByteArray image = co_await cloud->globalQuestionImage(b.id);
        if (!store)
            throw lernox::Error(QStringLiteral("The Lernox database is closed."));
        auto *record = new QuestionRecord(image, QString(), 0, 0, QString(), QString(), b.id);
        record->setExtractedQuestion(b.question);
        record->setTopic(b.topic);
        record->setSubtopic(b.subtopic);
        record->setDifficulty(b.difficulty);
        record->setTags(b.tags);
        // Not tried yet: both counters start at zero.
        record->setAttemptCount(0);
        record->setSuccessCount(0);
        record->setAiStatus(AiStatus::complete);
        store->insert(record);
        out.append(QuizCandidate(record, b.score));
    }
    if (!store)
        throw lernox::Error(QStringLiteral("The Lernox database is closed."));
    store->save();
    co_return out;
}
