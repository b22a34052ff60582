/*
 * Scores the student's questions for a practice request and returns the best ones. A score adds a
 * match term (embedding cosine or word overlap), first-try trouble, lack of success, and in
 * candidates recency, plus a redo priority from the question's newest three attempts;
 * topCandidates orders these and keeps count. RedoIndex collects those redos in one pass over the
 * attempts, while practicePriority computes the same terms for one question directly. candidates
 * copies what it needs before awaiting the embedding and skips questions deleted meanwhile.
 */
#include "QuizEngine.h"

#include "core/WordTokens.h"
#include "core/TroubleLevel.h"

#include <QHash>
#include <QSet>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace QuizEngine {

namespace {

// One redo as the priority needs it.
struct Redo {
    qint64 createdAt;
    double durationSeconds;
    int trouble;
};

qint64 msecs(const QDateTime &t)
{
    // An invalid time becomes the smallest value, so it sorts as the oldest redo.
    return t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

Redo redoOf(const PracticeAttempt &a)
{
    return {msecs(a.createdAt()), a.durationSeconds(), a.trouble()};
}

double baseline(double firstTrySeconds)
{
    // The same 1-second floor as PracticeStatistics::improvementPercent, so sub-second first tries
    // are compared with 1 s.
    return firstTrySeconds <= 1 ? 1 : firstTrySeconds;
}

// The priority terms over the newest (at most three) redos, newest first.
double priorityFromRedos(double firstTrySeconds, const Redo *r, int n)
{
    if (n == 0)
        return 0.08;
    const double b = baseline(firstTrySeconds);

    int troubleSum = 0;
    double durationSum = 0;
    for (int i = 0; i < n; ++i) {
        troubleSum += r[i].trouble;
        durationSum += r[i].durationSeconds;
    }
    // Average trouble scaled to at most 0.24: ratings 3 and 1 give 4 / 2 / 3 * 0.24 = 0.16.
    const double troubleTerm = double(troubleSum) / n / 3 * 0.24;

    const double ratio = durationSum / n / b - 1;
    // Example: first try 20 s, redos 30 s and 40 s give 35 / 20 - 1 = 0.75, so 0.06; the 0.14 cap
    // is reached at a ratio of 1.75.
    const double slowAverage = ratio <= 0 ? 0 : std::min(0.08 * ratio, 0.14);

    const double ratioLast = r[0].durationSeconds / b - 1;
    // The same for the newest redo alone, capped at 0.12 from a ratio of 1.5.
    const double slowLast = ratioLast <= 0 ? 0 : std::min(0.08 * ratioLast, 0.12);

    // A single redo is judged on itself for these two.
    const int judged = std::min(n, 2);
    bool struggling = true;
    bool mastered = true;
    for (int i = 0; i < judged; ++i) {
        struggling = struggling && TroubleLevel::isTrouble(r[i].trouble);
        mastered = mastered && r[i].trouble == 0 && r[i].durationSeconds <= b;
    }
    const double strugglingTerm = struggling ? 0.14 : 0;
    // The newest redo is worse than the one before when its rating is higher or it is more than 8%
    // slower: 22 s after 20 s counts, since 22 > 21.6.
    const double worse =
        n >= 2 && (r[0].trouble > r[1].trouble || r[0].durationSeconds > r[1].durationSeconds * 1.08) ? 0.08 : 0;
    const double masteredTerm = mastered ? 0.2 : 0;

    return troubleTerm + slowAverage + slowLast + strugglingTerm + worse - masteredTerm;
}

// The newest three redos of every question, found in one pass over the attempts.
// Equal times keep input order, as the stable newest-first sort would.
class RedoIndex {
public:
    // Each distinct id gets one slot; a question listed twice shares that slot, so both entries
    // see the same redos.
    RedoIndex(const QList<QuestionRecord *> &questions, const QList<PracticeAttempt *> &attempts)
    {
        m_slotOfQuestion.reserve(questions.size());
        QHash<QUuid, int> slotByID;
        slotByID.reserve(questions.size());
        for (const QuestionRecord *q : questions) {
            auto it = slotByID.constFind(q->id());
            if (it == slotByID.cend()) {
                it = slotByID.insert(q->id(), int(m_slots.size()));
                m_slots.push_back({});
            }
            m_slotOfQuestion.push_back(*it);
        }
        for (const PracticeAttempt *a : attempts) {
            const auto it = slotByID.constFind(a->questionID());
            if (it != slotByID.cend())
                m_slots[*it].add(redoOf(*a));
        }
    }

    double priority(int questionIndex, double firstTrySeconds) const
    {
        // questionIndex is the position in the list given to the constructor, not in any filtered
        // list.
        const Newest &s = m_slots[m_slotOfQuestion[questionIndex]];
        return priorityFromRedos(firstTrySeconds, s.redos.data(), s.n);
    }

private:
    struct Newest {
        std::array<Redo, 3> redos;
        int n = 0;
        void add(const Redo &r)
        {
            // Walks back past strictly older entries only, so an equal time stays behind the
            // earlier input. Example: holding times 5, 3, 1 and adding 4 gives pos 1, the 1 is
            // shifted out and the result is 5, 4, 3; adding 0 gives pos 3 and it is dropped.
            int pos = n;
            while (pos > 0 && redos[pos - 1].createdAt < r.createdAt)
                --pos;
            if (pos >= 3)
                return;
            for (int i = std::min(n, 2); i > pos; --i)
                redos[i] = redos[i - 1];
            redos[pos] = r;
            n = std::min(n + 1, 3);
        }
    };
    std::vector<Newest> m_slots;
    std::vector<int> m_slotOfQuestion;
};

// NaN (only from overflowing inputs) ranks last instead of breaking the sort.
double sortKey(double score)
{
    return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
}

// Best first; equal scores keep the order the questions were given in.
QList<QuizCandidate> topCandidates(const QList<QuestionRecord *> &questions, const std::vector<double> &scores,
                                   const std::vector<double> &matches, int count)
{
    std::vector<int> order(scores.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const auto before = [&scores](int a, int b) {
        const double ka = sortKey(scores[a]);
        const double kb = sortKey(scores[b]);
        // The index breaks ties, so the order is stable in effect.
        return ka > kb || (ka == kb && a < b);
    };
    // A negative count keeps nothing; a count above the number of questions keeps them all.
    const size_t keep = std::min(order.size(), size_t(std::max(count, 0)));
    // Only the kept prefix is ordered; the rest stays unsorted.
    std::partial_sort(order.begin(), order.begin() + keep, order.end(), before);
    QList<QuizCandidate> out;
    out.reserve(qsizetype(keep));
    for (size_t i = 0; i < keep; ++i)
        out.append(QuizCandidate(questions[order[i]], scores[order[i]], matches[order[i]]));
    return out;
}

double recency(const std::optional<QDateTime> &lastReviewedAt, const QDateTime &now)
{
    if (!lastReviewedAt)
        return 0.08;
    // No lower bound: a review time in the future gives a negative value.
    const double days = double(lastReviewedAt->msecsTo(now)) / 1000.0 / 86400.0 / 30.0;
    // Grows with time since the last review up to 0.08 at 30 days: 15 days ago gives 0.04. A
    // never-reviewed question also gets the full 0.08.
    return 0.08 * std::min(days, 1.0);
}

} // namespace

QStringList requestTokens(const QString &request)
{
    // No stop words here, unlike the bank search: a student's request is a few words and
    // each of them ("with", "questions") is meant to count.
    QStringList tokens;
    QSet<QString> seen;
    // Repeats are skipped, so a repeated word counts once in overlap's denominator.
    for (QString &word : wordTokens(request)) {
        if (!seen.contains(word)) {
            seen.insert(word);
            tokens.append(std::move(word));
        }
    }
    return tokens;
}

double overlap(const QStringList &tokens, const QString &document)
{
    if (tokens.isEmpty())
        return 0;
    // Tokens are already lower-case, and matching is by substring, so "cell" is also found in
    // "cells". Example: tokens photo and cell with only the first present give 0.5.
    const QString haystack = document.toLower();
    int found = 0;
    for (const QString &token : tokens)
        if (haystack.contains(token))
            ++found;
    return double(found) / double(tokens.size());
}

double lexical(const QString &request, const QString &document)
{
    return overlap(requestTokens(request), document);
}

double cosine(const QList<double> &a, const QList<double> &b)
{
    if (a.isEmpty() || a.size() != b.size())
        return 0;
    double dot = 0, na = 0, nb = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const double normA = std::sqrt(na);
    const double normB = std::sqrt(nb);
    if (normA == 0 || normB == 0)
        return 0;
    // The result lies in -1...1, so an opposed embedding lowers a question's score.
    return dot / (normA * normB);
}

double practicePriority(const QuestionRecord &question, const QList<PracticeAttempt *> &attempts)
{
    std::vector<Redo> mine;
    for (const PracticeAttempt *a : attempts)
        if (a->questionID() == question.id())
            mine.push_back(redoOf(*a));
    // Stable, so equal times keep input order just as RedoIndex's insertion does, and both feed
    // priorityFromRedos the same three redos.
    std::stable_sort(mine.begin(), mine.end(), [](const Redo &x, const Redo &y) { return x.createdAt > y.createdAt; });
    return priorityFromRedos(question.durationSeconds(), mine.data(), int(std::min<size_t>(mine.size(), 3)));
}

QList<QuizCandidate> localCandidates(const QString &request, const QList<QuestionRecord *> &questions,
                                     const QList<PracticeAttempt *> &attempts, int count)
{
    const RedoIndex redos(questions, attempts);
    const QStringList tokens = requestTokens(request);
    std::vector<double> scores(questions.size());
    std::vector<double> matches(questions.size());
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const QuestionRecord &q = *questions[i];
        matches[i] = overlap(tokens, q.searchableText());
        // No recency term, and trouble and success weigh more than in candidates: match 0.5,
        // trouble 2 and success rate 0.75 give 0.5 + 0.36 + 0.05 = 0.91 plus the redo priority.
        scores[i] = redos.priority(int(i), q.durationSeconds()) +
            (matches[i] + q.trouble() * 0.18 + (1 - q.successRate()) * 0.2);
    }
    return topCandidates(questions, scores, matches, count);
}

QCoro::Task<QList<QuizCandidate>> candidates(PracticeCloud *cloud, QString request, QList<QuestionRecord *> questions,
                                             QList<PracticeAttempt *> attempts, int count, WallClock clock)
{
    // Everything read from the attempts is copied before suspending: records
    // deleted while the request is in flight must not be touched afterwards.
    const RedoIndex redos(questions, attempts);
    attempts.clear();
    QList<QPointer<QuestionRecord>> guarded;
    guarded.reserve(questions.size());
    for (QuestionRecord *q : std::as_const(questions))
        guarded.append(q);

    const QList<double> query = co_await cloud->embedding(request, QStringLiteral("search_query"));
    // Read once for all questions, after the embedding has arrived.
    const QDateTime now = Clocks{std::move(clock), {}}.now();

    const QStringList tokens = requestTokens(request);
    QList<QuestionRecord *> live;
    live.reserve(guarded.size());
    std::vector<double> scores;
    scores.reserve(guarded.size());
    std::vector<double> matches;
    matches.reserve(guarded.size());
    for (qsizetype i = 0; i < guarded.size(); ++i) {
        // i stays the position in the original list even after skipped entries, which is what
        // RedoIndex::priority expects.
        QuestionRecord *q = guarded[i];
        if (!q)
            continue;
        const QList<double> *stored = q->embeddingVector();
        // A question without a stored embedding is matched by word overlap instead, so both kinds
        // of match compete in one ranking.
        const double match = stored ? cosine(query, *stored) : overlap(tokens, q->searchableText());
        // Example: cosine 0.6, trouble 1, success rate 0.5, reviewed 15 days ago give 0.6 + 0.12 +
        // 0.09 + 0.04 = 0.85 before the redo priority.
        scores.push_back(match + q->trouble() * 0.12 + (1 - q->successRate()) * 0.18 +
                         recency(q->lastReviewedAt(), now) + redos.priority(int(i), q->durationSeconds()));
        matches.push_back(match);
        live.append(q);
    }
    co_return topCandidates(live, scores, matches, count);
}

} // namespace QuizEngine
