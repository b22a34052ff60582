/*
 * Builds one practice test from the student's ranked questions plus a share drawn from the shared
 * bank, which it copies into the store. assemble suspends while ranking, while drawing from the
 * bank and once per bank image; across those waits it holds only QPointer guards and a weak_ptr to
 * m_alive, and after waking it checks m_alive and re-filters its lists against the store.
 * materialise is the only code here that inserts records and saves.
 */
#include "QuizAssembly.h"

#include "QuizEngine.h"
#include "core/AiStatus.h"
#include "core/Error.h"
#include "store/StudyStore.h"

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
    // Each QPointer clears itself if its record is deleted while a coroutine is suspended.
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
const QString kStoreClosed = QStringLiteral("The Lernox database is closed.");

} // namespace

QuizAssembly::QuizAssembly(StudyStore *store, PracticeCloud *cloud, WallClock clock) :
    m_store(store), m_cloud(cloud), m_clock(std::move(clock))
{}

QuizAssembly::~QuizAssembly() = default;

int QuizAssembly::bankShare(int count)
{
    // Examples: count 1 gives max(1, 0) = 1; count 9 gives 3; count 20 gives 6.
    return std::min(std::max(1, count / 3), count);
}

QCoro::Task<AssembledQuiz> QuizAssembly::assemble(QString request, int count) const
{
    // Members are only read while this object lives; each wake-up checks first.
    const std::weak_ptr<const bool> alive = m_alive;
    const QPointer<StudyStore> store = m_store;
    PracticeCloud *cloud = m_cloud;
    // The builder's stepper offers 1-20.
    count = std::clamp(count, minimumCount, maximumCount);

    QList<QuestionRecord *> questions;
    QList<PracticeAttempt *> attempts;
    // With the store gone both lists stay empty and ranking runs over nothing.
    if (store) {
        questions = store->questions(StudyStore::Order::NewestFirst);
        attempts = store->attempts(StudyStore::Order::NewestFirst);
    }
    const QList<QPointer<QuestionRecord>> guardedQuestions = guard(questions);
    const QList<QPointer<PracticeAttempt>> guardedAttempts = guard(attempts);

    QList<QuizCandidate> local;
    bool ranked = false;
    try {
        local = co_await QuizEngine::candidates(cloud, request, questions, attempts, count, m_clock);
        ranked = true;
    } catch (...) {
        // Any failure of the meaning-based ranking falls back to words, silently.
    }
    if (alive.expired())
        co_return AssembledQuiz{};
    // Refreshed before the word-overlap ranking so it never reads a record deleted during the
    // wait.
    questions = stillStored(store, guardedQuestions);
    if (!ranked)
        local = QuizEngine::localCandidates(request, questions, liveOnly(guardedAttempts), count);

    // Bank ids of questions already copied into the store are passed as excludingIDs.
    QStringList excluding;
    for (const QuestionRecord *q : std::as_const(questions))
        if (!q->globalQuestionID().isEmpty())
            excluding.append(q->globalQuestionID());

    QList<QuizCandidate> bank;
    std::exception_ptr failure;
    try {
        const QList<GlobalBankQuestion> drawn = co_await cloud->globalQuiz(request, bankShare(count), excluding);
        if (alive.expired())
            co_return AssembledQuiz{};
        bank = co_await materialise(drawn);
    } catch (...) {
        // Failures of the draw or of materialise, including a closed store, are kept here instead
        // of propagating, which is how assemble never throws.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return AssembledQuiz{};
    // Checked against the store again because records may have been deleted during the bank's
    // waits.
    local = stillStored(store, local);

    if (failure) {
        QList<QuizCandidate> quiz = local.mid(0, count);
        // The bank notice goes with a non-empty quiz; with no quiz the notice is what
        // errorDescription gives for the failure and kUnreadableReply.
        const QString notice = quiz.isEmpty() ? errorDescription(failure, kUnreadableReply) : bankUnavailableNotice;
        co_return AssembledQuiz{std::move(quiz), notice};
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
    co_return AssembledQuiz{std::move(quiz), QString()};
}

QCoro::Task<QList<QuizCandidate>> QuizAssembly::materialise(QList<GlobalBankQuestion> bank) const
{
    const std::weak_ptr<const bool> alive = m_alive;
    const QPointer<StudyStore> store = m_store;
    PracticeCloud *cloud = m_cloud;
    QList<QuizCandidate> out;
    for (const GlobalBankQuestion &b : std::as_const(bank)) {
        // One request at a time, in the bank's order.
        const QByteArray image = co_await cloud->globalQuestionImage(b.id);
        // Gone meanwhile: no more copies; the caller drops the result.
        if (alive.expired())
            co_return out;
        // The store may have been deleted during the wait; throwing makes assemble treat this as a
        // bank failure.
        if (!store)
            throw lernox::Error(kStoreClosed);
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
        // The bank's score is how closely the question matches the request.
        out.append(QuizCandidate(record, b.score, b.score));
    }
    // With an empty bank the loop runs no check, so the store is checked here before saving.
    if (!store)
        throw lernox::Error(kStoreClosed);
    store->save();
    co_return out;
}
