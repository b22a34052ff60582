/*
 * Serves JSON action requests against a shared question bank. run parses the body and dispatches
 * on "action". Embedding, search and image analysis go to a worker pool; store reads go to a store
 * work queue; BadRequest and StoreError become error replies. Searches use an in-memory vector
 * index whose rows carry a prebuilt card of the fixed JSON members. At answer time the card is
 * merged with attempt statistics from the store, which are cached under the store's change mark.
 * The index is loaded from a file or rebuilt at construction, kept current by syncIndex through
 * the bank feed or the change mark, and saved again on destruction.
 */
#include "TavilFunction.h"

#include "AppwriteFormat.h"
#include "SearchWords.h"
#include "core/Base64.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

namespace cloud {

namespace {

// Reply text for the 404 answers of questionImage and gradeAnswer when the store has no such
// question.
const QString noLongerInBank = QStringLiteral("This question is no longer in the shared bank.");
const QString noReferenceAnswer =
    QStringLiteral("Lernox has no reference answer for this question yet, so it could not check your answer.");

// A request member that is missing or of the wrong JSON type.
struct BadRequest {
    // Always 400 from the member helpers below. run catches it and answers with error(status,
    // message).
    int status;
    QString message;
};

// Marked noreturn so callers can use it as the only branch of an if, with no value returned after
// it.
[[noreturn]] void badMember(const QString &name, const QString &what)
{
    throw BadRequest{400, QStringLiteral("The request member \"%1\" %2.").arg(name, what)};
}

// Only an absent or undefined member throws here. A member present as JSON null is returned, and
// each typed helper below then rejects it by type.
QJsonValue member(const QJsonObject &request, const QString &name)
{
    const auto it = request.constFind(name);
    if (it == request.constEnd() || it->isUndefined())
        throw BadRequest{400, QStringLiteral("The request is missing the member \"%1\".").arg(name)};
    return *it;
}

QString stringMember(const QJsonObject &request, const QString &name)
{
    const QJsonValue value = member(request, name);
    if (!value.isString())
        badMember(name, QStringLiteral("must be a string"));
    return value.toString();
}

double numberMember(const QJsonObject &request, const QString &name)
{
    const QJsonValue value = member(request, name);
    // Rejects anything that is not a JSON number, as well as non-finite values.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        badMember(name, QStringLiteral("must be a number"));
    return value.toDouble();
}

qint64 integerMember(const QJsonObject &request, const QString &name)
{
    const QJsonValue value = member(request, name);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || std::abs(number) > 1e15)
        badMember(name, QStringLiteral("must be a whole number"));
    return qint64(number);
}

// The first non-string item rejects the whole member. An empty array gives an empty list.
QStringList stringListMember(const QJsonObject &request, const QString &name)
{
    const QJsonValue value = member(request, name);
    if (!value.isArray())
        badMember(name, QStringLiteral("must be an array of strings"));
    QStringList list;
    for (const auto &item : value.toArray()) {
        if (!item.isString())
            badMember(name, QStringLiteral("must be an array of strings"));
        list << item.toString();
    }
    return list;
}

int troubleMember(const QJsonObject &request)
{
    const qint64 trouble = integerMember(request, QStringLiteral("trouble"));
    // The 0..3 range is the one communityDifficulty maps onto difficulty 1..5.
    if (trouble < 0 || trouble > 3)
        badMember(QStringLiteral("trouble"), QStringLiteral("must be a whole number from 0 to 3"));
    return int(trouble);
}

double secondsMember(const QJsonObject &request)
{
    const double seconds = numberMember(request, QStringLiteral("durationSeconds"));
    // Zero seconds is accepted; only negative values are refused.
    if (seconds < 0)
        badMember(QStringLiteral("durationSeconds"), QStringLiteral("must be a number of seconds, not negative"));
    return seconds;
}

FunctionReply json(const QJsonObject &object, int status = 200)
{
    // Compact form, the same shape the hand-written replies in this file produce.
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

FunctionReply error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// Splices a raw JSON value in as the last member of a compact object.
QByteArray withMember(QByteArray object, const char *name, const QByteArray &rawValue)
{
    // Drops the closing brace. A size above 1 means the object already has members and needs a
    // comma: {} becomes {"embedding":[…]} and {"a":1} becomes {"a":1,"embedding":[…]}. name is
    // written without escaping, so it must need none.
    object.chop(1);
    if (object.size() > 1)
        object += ',';
    object += '"';
    object += name;
    object += "\":";
    object += rawValue;
    object += '}';
    return object;
}

int communityDifficulty(int difficulty, const BankAttempts &attempts)
{
    // With no attempts the filed difficulty stands unchanged.
    if (attempts.attemptCount == 0)
        return difficulty;
    // Trouble 0..3 maps onto difficulty 1..5.
    const double averageTrouble = double(attempts.troubleSum) / attempts.attemptCount;
    // Average trouble 0 gives 1, 1.5 gives 3, and 3 gives 5. An average of 0.4 gives 1.533, which
    // rounds to 2.
    return std::clamp(int(std::lround(1.0 + averageTrouble * 4.0 / 3.0)), 1, 5);
}

int communityDifficulty(const BankQuestionRow &row)
{
    return communityDifficulty(row.difficulty, row.attempts);
}

// A search shows of each question the members that never change after filing and its
// attempts, which do. The first are written once, when the question is indexed, as the
// JSON writer writes them: the difficulty, then three runs of members that an answer
// interleaves with the attempts' (its keys are sorted), each run after a unit separator,
// which JSON text never holds unescaped.
constexpr char cardSeparator = '\x1f';

QByteArray bankCard(const BankQuestionRow &row)
{
    // Strips the outer braces of a one-object JSON text, leaving only its members in sorted key
    // order, ready to be pasted between other members.
    const auto members = [](const QJsonObject &object) {
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return json.sliced(1, json.size() - 2);
    };
    // The plain difficulty at the front lets appendCardJson compute communityDifficulty without
    // parsing any JSON. The three runs then fall between averageSeconds/communityDifficulty,
    // score, successRate and totalAttempts in sorted key order.
    QByteArray card = QByteArray::number(row.difficulty);
    card += cardSeparator;
    card += members({{QStringLiteral("difficulty"), row.difficulty},
                     {QStringLiteral("id"), row.id},
                     {QStringLiteral("question"), row.question}});
    card += cardSeparator;
    card += members({{QStringLiteral("subtopic"), row.subtopic}});
    card += cardSeparator;
    card +=
        members({{QStringLiteral("tags"), QJsonArray::fromStringList(row.tags)}, {QStringLiteral("topic"), row.topic}});
    return card;
}

// A number as the JSON writer writes a double.
void appendNumber(QByteArray &out, double value)
{
    // Shortest digits that read back to the same double: 0.25 is written as "0.25" and 3.0 as "3".
    out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// What bankQuestionJson makes of the row, written straight from its card: no object
// is built per answer. False for a card that is not one.
bool appendCardJson(QByteArray &out, QByteArrayView card, const BankAttempts &attempts, double score)
{
    // All three separators must be present, each found after the previous one, or the card is
    // refused.
    const qsizetype first = card.indexOf(cardSeparator);
    const qsizetype second = first < 0 ? -1 : card.indexOf(cardSeparator, first + 1);
    const qsizetype third = second < 0 ? -1 : card.indexOf(cardSeparator, second + 1);
    if (third < 0)
        return false;
    bool isNumber = false;
    // The text before the first separator must parse as an integer, or the card is refused.
    const int difficulty = card.first(first).toInt(&isNumber);
    if (!isNumber)
        return false;
    // Members are written in sorted key order, as QJsonObject serializes them. The output
    // therefore matches what bankQuestionJson would give for the same row.
    out += "{\"averageSeconds\":";
    // null with no attempts, as bankQuestionJson writes it.
    if (attempts.attemptCount > 0)
        appendNumber(out, attempts.secondsSum / attempts.attemptCount);
    else
        out += "null";
    out += ",\"communityDifficulty\":";
    out += QByteArray::number(communityDifficulty(difficulty, attempts));
    out += ',';
    out += card.sliced(first + 1, second - first - 1);
    out += ",\"score\":";
    appendNumber(out, score);
    out += ',';
    out += card.sliced(second + 1, third - second - 1);
    out += ",\"successRate\":";
    // The rate counts graded attempts only. For example, 3 correct of 4 graded gives 0.75, even if
    // totalAttempts is 6.
    if (attempts.gradedCount > 0)
        appendNumber(out, double(attempts.correctCount) / attempts.gradedCount);
    else
        out += "null";
    out += ',';
    // The last run goes to the end of the card.
    out += card.sliced(third + 1);
    out += ",\"totalAttempts\":";
    out += QByteArray::number(attempts.attemptCount);
    out += '}';
    return true;
}

// Used for the popular list and for rows whose card cannot be read. QJsonObject sorts the keys
// itself, so insertion order does not affect the output.
QJsonObject bankQuestionJson(const BankQuestionRow &row, double score)
{
    QJsonObject object{
        {QStringLiteral("id"), row.id},
        {QStringLiteral("question"), row.question},
        {QStringLiteral("topic"), row.topic},
        {QStringLiteral("subtopic"), row.subtopic},
        {QStringLiteral("difficulty"), row.difficulty},
        {QStringLiteral("tags"), QJsonArray::fromStringList(row.tags)},
        {QStringLiteral("score"), score},
        {QStringLiteral("communityDifficulty"), communityDifficulty(row)},
        {QStringLiteral("totalAttempts"), row.attempts.attemptCount},
    };
    object.insert(QStringLiteral("successRate"),
                  row.attempts.gradedCount > 0
                      ? QJsonValue(double(row.attempts.correctCount) / row.attempts.gradedCount)
                      : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("averageSeconds"),
                  row.attempts.attemptCount > 0 ? QJsonValue(row.attempts.secondsSum / row.attempts.attemptCount)
                                                : QJsonValue(QJsonValue::Null));
    return object;
}

QByteArray submissionBody(const QString &question, const QString &topic, const QString &subtopic, int difficulty,
                          const QStringList &tags, const QList<float> &embedding, const QString &globalId,
                          bool alreadyInBank)
{
    // A difficulty outside 1..5 is clamped: 7 becomes 5 and 0 becomes 1.
    const QJsonObject object{
        {QStringLiteral("question"), question},
        {QStringLiteral("topic"), topic},
        {QStringLiteral("subtopic"), subtopic},
        {QStringLiteral("difficulty"), std::clamp(difficulty, 1, 5)},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("globalQuestionID"), globalId},
        {QStringLiteral("alreadyInBank"), alreadyInBank},
    };
    // The vector is spliced in as raw text from floatArrayJson, so it is written with float digits
    // rather than going through QJsonArray as doubles.
    return withMember(QJsonDocument(object).toJson(QJsonDocument::Compact), "embedding", floatArrayJson(embedding));
}

// The outcome of the worker part of an analysis.
struct AnalysisOutcome {
    // One of four outcomes: the analysis itself, an image rejected by decoding, a refusal by the
    // analyzer, or the text of any other exception. submitQuestion checks them in that order.
    std::variant<engines::QuestionAnalysis, ImageRejection, engines::AnalysisRefused, QString> result;
};

} // namespace

// Writes floats as a JSON array. NaN and infinities become 0, since JSON cannot hold them.
// to_chars writes the shortest text that reads back to the same float, and 32 bytes is ample for
// it. About 12 bytes per value are reserved up front.
QByteArray floatArrayJson(const QList<float> &values)
{
    QByteArray out;
    out.reserve(values.size() * 12 + 2);
    out += '[';
    char buffer[32];
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        const float v = std::isfinite(values[i]) ? values[i] : 0.0f;
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, end - buffer);
    }
    out += ']';
    return out;
}

// The index is sized by the embedder's dimension. With the default 40,000,000 pixels, the
// allocation limit works out to 40e6 × 8 / 1048576 = 305 MiB. Any maxPixels below 33,554,432 gets
// the 256 MiB floor instead.
TavilFunction::TavilFunction(CloudStore &store, CloudEngines engines, Clock clock, ImageLimits limits,
                             QString indexFile) :
    m_store(store),
    m_engines(std::move(engines)), m_clock(std::move(clock)), m_limits(limits), m_indexFile(std::move(indexFile)),
    m_index(m_engines.embedder->dimension()), m_storeWork(store.concurrentCalls(), store.lookupThreads())
{
    // 40 megapixels of 32-bit pixels must fit Qt's decoding allowance (in MiB).
    QImageReader::setAllocationLimit(int(std::max<qint64>(256, limits.maxPixels * 8 / (1024 * 1024))));
    // At least one worker, even when idealThreadCount reports 0 or less.
    m_workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Listen before the first read, so that nothing filed in between goes unnoticed.
    // Heard on the request thread; read on a worker, so searches find it soon.
    m_bankWatched = m_store.watchBank([this](bool reload) {
        // Both flags are set before the worker starts, so its syncIndex sees them. A reload
        // request stays set until a whole-bank read succeeds.
        if (reload)
            m_bankReload = true;
        m_bankChanged = true;
        m_workers.start(atWorkerPriority([this] {
            try {
                syncIndex();
            } catch (const StoreError &error) {
                qWarning("bank change feed: %s", error.what()); // read again on the next search
            }
        }));
    });
    // true: only this startup read may write re-embedded vectors back to the store.
    prepareIndex(true);
}

TavilFunction::~TavilFunction()
{
    // Clearing the callback first stops the feed from scheduling more work on this object.
    if (m_bankWatched)
        m_store.watchBank({});
    // What was filed since the last save, so the next start catches up on less.
    if (!m_indexFile.isEmpty() && m_index.size() != m_savedRows)
        m_index.save(m_indexFile, indexFingerprint());
}

// A file is reused only when this value matches the one it was saved with. Each call embeds the
// probe again. The hash is seeded with the vector length, then each float's bit pattern is xored
// in and multiplied through 64 bits.
quint64 TavilFunction::indexFingerprint() const
{
    // The model's answer for a fixed text: another model (or another length) gives another.
    const QList<float> probe = m_engines.embedder->embed(
        QStringLiteral("Solve 2x + 3 = 11 for x, then find the area of a circle of radius x."),
        QStringLiteral("search_document"));
    quint64 h = 1469598103934665603ull ^ quint64(probe.size());
    for (const float v : probe) {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
    return h;
}

void TavilFunction::prepareIndex(bool repairStored)
{
    // m_syncing is held throughout, so a syncIndex started by the feed waits until the index is
    // ready. Index writes take m_indexGate and then the exclusive lock, the same order search
    // follows with its shared lock.
    const std::lock_guard syncing(m_syncing);
    if (!m_indexFile.isEmpty()) {
        QString problem;
        BankIndex::Loaded loaded;
        {
            const std::lock_guard gate(m_indexGate);
            const std::unique_lock lock(m_indexMutex);
            loaded = m_index.load(m_indexFile, indexFingerprint(), &problem);
        }
        if (loaded == BankIndex::Loaded::Yes) {
            // Still the same bank up to the file's last question? Then only newer ones are read.
            const qint64 stored = m_store.bankCountUpTo(m_index.lastSequence());
            // For example, a file with 500 rows whose last sequence is 812 is reused when the
            // store counts 500 rows up to 812. If one of those rows was removed, the store says
            // 499 and the bank is read again.
            if (stored == m_index.size()) {
                // Flags are cleared before the catch-up read, so a change announced during it is
                // read by the next syncIndex.
                m_bankChanged = m_bankReload = false;
                m_savedRows = m_index.size();
                catchUp();
                return;
            }
            qWarning("bank index %s is out of date (%lld questions, the store has %lld up to its last): rebuilding",
                     qPrintable(m_indexFile), qint64(m_index.size()), stored);
        } else if (loaded == BankIndex::Loaded::Unreadable) {
            qWarning("bank index %s not used (%s): rebuilding", qPrintable(m_indexFile), qPrintable(problem));
        }
    }
    // Reached when no file is configured, the file is missing or unusable, or it is out of date.
    readWholeBank(repairStored);
    if (!m_indexFile.isEmpty()) {
        // If the save fails, m_savedRows is left as it was, so the destructor tries to save again
        // once the sizes differ.
        if (m_index.save(m_indexFile, indexFingerprint())) {
            // Loaded back, so the full vectors come from the mapped file, not from memory.
            {
                const std::lock_guard gate(m_indexGate);
                const std::unique_lock lock(m_indexMutex);
                m_index.load(m_indexFile, indexFingerprint());
            }
            m_savedRows = m_index.size();
            // Picks up rows filed while the bank was read, saved and loaded back.
            catchUp();
        } else {
            qWarning("bank index %s could not be saved", qPrintable(m_indexFile));
        }
    }
}

// All rows are read and any embedding is done without holding an index lock. The index is cleared
// and refilled only inside the locked block, so searches wait just for the add loop.
void TavilFunction::readWholeBank(bool repairStored)
{
    // Cleared before the read, so any change announced during it leaves the flag set again.
    m_bankChanged = m_bankReload = false; // a change from here on is read again
    const QList<BankQuestionRow> rows = m_store.bankQuestionsAfter(0);
    ++m_bankReads;
    // Vectors of another model would match nothing: embed those questions again.
    QList<QPair<QString, QList<float>>> refreshed;
    QList<QList<float>> vectors;
    QList<QByteArray> cards;
    vectors.reserve(rows.size());
    cards.reserve(rows.size());
    for (const auto &row : rows) {
        vectors.append(row.embedding);
        cards.append(bankCard(row));
        // A stored vector of another length comes from another model. It is embedded again as a
        // document and remembered for writing back.
        if (vectors.last().size() != m_index.dimension()) {
            vectors.last() = m_engines.embedder->embed(row.question, QStringLiteral("search_document"));
            refreshed.append({row.id, vectors.last()});
        }
    }
    {
        const std::lock_guard gate(m_indexGate);
        const std::unique_lock lock(m_indexMutex);
        // Reset to the embedder's dimension, so a loaded index of another size is replaced.
        m_index.reset(m_engines.embedder->dimension());
        // All rows first, then the inverted file once: not trained on the first few thousand.
        m_index.setCrossover(0);
        for (qsizetype i = 0; i < rows.size(); ++i)
            m_index.add(rows[i].id, rows[i].question, vectors[i], rows[i].sequence, cards[i]);
        m_index.setCrossover(m_crossover);
    }
    // Only at start: answering another instance's change with one of ours could go on forever.
    if (repairStored && !refreshed.isEmpty())
        m_store.replaceEmbeddings(refreshed);
}

// Reads rows after the index's last sequence. Vectors of the wrong length are embedded again here
// but not written back.
void TavilFunction::catchUp()
{
    const QList<BankQuestionRow> rows = m_store.bankQuestionsAfter(m_index.lastSequence());
    QList<QList<float>> vectors;
    QList<QByteArray> cards;
    vectors.reserve(rows.size());
    cards.reserve(rows.size());
    for (const auto &row : rows) {
        vectors.append(row.embedding);
        cards.append(bankCard(row));
        if (vectors.last().size() != m_index.dimension())
            vectors.last() = m_engines.embedder->embed(row.question, QStringLiteral("search_document"));
    }
    const std::lock_guard gate(m_indexGate);
    const std::unique_lock lock(m_indexMutex);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Skips any row whose sequence the index has already passed, so no row is added twice.
        if (rows[i].sequence <= m_index.lastSequence())
            continue;
        m_index.add(rows[i].id, rows[i].question, vectors[i], rows[i].sequence, cards[i]);
    }
}

// Returns without reading in three cases: the feed is active and announced nothing; there is no
// feed and the change mark is unchanged; or another call already consumed the announcement while
// this one waited for m_syncing.
void TavilFunction::syncIndex()
{
    if (m_bankWatched && !m_bankChanged.load())
        return; // nothing announced: no lock taken either
    // A store without a feed may still tell that nothing changed since the last catch-up.
    // Taken before the read: a change after it moves the mark again.
    std::optional<qint64> mark;
    if (!m_bankWatched) {
        mark = m_store.changeMark();
        // An empty mark means the store cannot tell, so every call goes on to read.
        if (mark && *mark == m_syncedMark.load())
            return;
    }
    const std::lock_guard syncing(m_syncing);
    // Taken before the read: a change announced during it is read next time.
    if (m_bankWatched && !m_bankChanged.exchange(false))
        return;
    const bool reload = m_bankReload;
    try {
        // readWholeBank clears m_bankReload itself once it starts.
        if (reload) {
            readWholeBank(false);
            return;
        }
        catchUp();
        // Recorded only after a successful catch-up, and only when there is no feed.
        if (mark)
            m_syncedMark = *mark;
    } catch (...) {
        // A failed read is tried again on the next use.
        if (reload)
            m_bankReload = true;
        // Both flags are restored so the next call reads again. The exception still reaches the
        // caller: run's StoreError handler for a search, or the feed callback's log.
        m_bankChanged = true;
        throw;
    }
}

// Invalid JSON, a non-object body, and a missing or non-string "action" are answered before any
// dispatch. Computation goes to m_workers and plain store reads to m_storeWork. Submissions and
// grading are coroutines that mix both.
QCoro::Task<FunctionReply> TavilFunction::run(QString userId, QByteArray body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return error(400, QStringLiteral("The request is not a valid JSON object."));
    const QJsonObject request = document.object();
    const QJsonValue actionValue = request.value(QStringLiteral("action"));
    if (!actionValue.isString())
        co_return error(400,
                        actionValue.isUndefined() ? QStringLiteral("The request is missing the member \"action\".")
                                                  : QStringLiteral("The request member \"action\" must be a string."));
    const QString action = actionValue.toString();
    try {
        // Answered inline; no worker is involved.
        if (action == QLatin1String("ping"))
            co_return FunctionReply{200, QByteArrayLiteral("{\"ok\":true}")}; // what json() makes of {"ok": true}
        // Everything that computes or reads runs off the request thread.
        if (action == QLatin1String("embedding")) {
            // request is copied into the lambda, so the worker never refers to this coroutine's
            // locals.
            auto task = StoreWork::runOn(m_workers, atWorkerPriority([this, request] { return embedding(request); }));
            co_return co_await task;
        }
        if (action == QLatin1String("globalBank") || action == QLatin1String("globalQuiz")) {
            const bool quiz = action == QLatin1String("globalQuiz");
            auto task =
                StoreWork::runOn(m_workers, atWorkerPriority([this, request, quiz] { return search(request, quiz); }));
            co_return co_await task;
        }
        if (action == QLatin1String("globalQuestionImage")) {
            auto task = m_storeWork.run([this, request] { return questionImage(request); });
            co_return co_await task;
        }
        if (action == QLatin1String("adminOverview")) {
            auto task = m_storeWork.run([this, userId] { return adminOverview(userId); });
            co_return co_await task;
        }
        // Tasks get their own statement: GCC 12 mishandles temporaries in co_await expressions.
        if (action == QLatin1String("submitQuestion")) {
            auto task = submitQuestion(userId, request);
            co_return co_await task;
        }
        if (action == QLatin1String("gradeAnswer")) {
            auto task = gradeAnswer(request);
            co_return co_await task;
        }
        co_return error(400, QStringLiteral("Unknown action."));
    } catch (const BadRequest &bad) {
        co_return error(bad.status, bad.message);
    } catch (const StoreUnavailableError &) {
        throw; // the whole request is answered "try again later"
    } catch (const StoreError &storeError) {
        qWarning("tavil-api %s: %s", qPrintable(action), storeError.what());
        co_return error(503, QStringLiteral("Lernox Cloud could not reach its storage. Please try again in a moment."));
    }
}

FunctionReply TavilFunction::embedding(const QJsonObject &request)
{
    const QString text = stringMember(request, QStringLiteral("text"));
    const QJsonValue inputType = request.value(QStringLiteral("inputType"));
    // inputType is optional; when present, it must be a string.
    if (!inputType.isUndefined() && !inputType.isString())
        badMember(QStringLiteral("inputType"), QStringLiteral("must be a string"));
    // toString returns the fallback for an absent member, so queries default to "search_query".
    const QList<float> vector = m_engines.embedder->embed(text, inputType.toString(QStringLiteral("search_query")));
    return {200, QByteArray("{\"embedding\":") + floatArrayJson(vector) + '}'};
}

// The model is not called while the lock is held. Two threads that miss on the same query both
// embed it, and the later insert replaces the earlier one.
QList<float> TavilFunction::queryVector(const QString &query)
{
    // A quiz asks again with the same query for each question it draws, and a search as
    // you type repeats its last query: the vectors of recent queries are kept (the model
    // is fixed for the process's life, so they never go stale).
    constexpr qsizetype maxKept = 1024;
    constexpr qsizetype maxKeptLength = 1000; // longer ones are not typed twice
    if (query.size() > maxKeptLength)
        return m_engines.embedder->embed(query, QStringLiteral("search_query"));
    {
        const std::lock_guard lock(m_queryVectorsMutex);
        if (const auto it = m_queryVectors.constFind(query); it != m_queryVectors.constEnd())
            return *it;
    }
    const QList<float> vector = m_engines.embedder->embed(query, QStringLiteral("search_query"));
    const std::lock_guard lock(m_queryVectorsMutex);
    // When 1024 entries are kept, all of them are dropped at once rather than one at a time.
    if (m_queryVectors.size() >= maxKept)
        m_queryVectors.clear();
    m_queryVectors.insert(query, vector);
    return vector;
}

// Returns one entry per id, in order; an empty entry means the store had no such question. Without
// a change mark every call reads the store. When the mark moves, the whole cache is dropped before
// any lookup.
QList<std::optional<BankAttempts>> TavilFunction::attemptsOf(const QStringList &ids)
{
    const std::optional<qint64> mark = m_store.changeMark();
    if (!mark)
        return m_store.bankAttempts(ids);
    QList<std::optional<BankAttempts>> attempts(ids.size());
    QStringList missing;
    QList<qsizetype> missingAt;
    {
        const std::lock_guard lock(m_attemptsMutex);
        if (*mark != m_attemptsMark) {
            m_attempts.clear();
            m_attemptsMark = *mark;
        }
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (const auto it = m_attempts.constFind(ids[i]); it != m_attempts.constEnd()) {
                attempts[i] = *it;
            } else {
                missing << ids[i];
                missingAt << i;
            }
        }
    }
    if (missing.isEmpty())
        return attempts;
    // Read after the mark was taken, so at least as new as it: kept under it unless it moved.
    const QList<std::optional<BankAttempts>> read = m_store.bankAttempts(missing);
    const std::lock_guard lock(m_attemptsMutex);
    constexpr qsizetype maxKept = 100'000;
    // Entries are kept only if no other call moved the mark meanwhile and fewer than 100,000 are
    // cached. Once the cache is full, nothing new is kept until the mark changes.
    const bool keep = m_attemptsMark == *mark && m_attempts.size() < maxKept;
    for (qsizetype i = 0; i < missing.size(); ++i) {
        // value() gives an empty entry if the store answered with fewer items than asked.
        attempts[missingAt[i]] = read.value(i);
        if (keep && read.value(i))
            m_attempts.insert(missing[i], *read[i]);
    }
    return attempts;
}

FunctionReply TavilFunction::search(const QJsonObject &request, bool quiz)
{
    const QString query = stringMember(request, QStringLiteral("query"));
    // A negative count becomes 0, and one above maxCount becomes maxCount. excludingIDs is read,
    // and required, only for a quiz.
    const int count = int(std::clamp<qint64>(integerMember(request, QStringLiteral("count")), 0, maxCount));
    QSet<QString> excluded;
    if (quiz) {
        const QStringList ids = stringListMember(request, QStringLiteral("excludingIDs"));
        excluded = QSet<QString>(ids.cbegin(), ids.cend());
    }

    QJsonArray questions;
    const QStringList queryWordList = searchWords(query);
    // A query with no search words goes to the store's popularity list. A count of 0 with words
    // skips the index and answers with an empty list.
    if (queryWordList.isEmpty()) {
        // No words to match: the most practised, then the newest.
        for (const auto &row : m_store.popularQuestions(count, excluded))
            questions.append(bankQuestionJson(row, 0.0));
    } else if (count > 0) {
        // Runs before any index lock is taken, so rows filed meanwhile can be found. A StoreError
        // here reaches run.
        syncIndex();
        // Rows stay put until the answer is made. Through the gate, so that a waiting update
        // is not starved by searches that overlap without end.
        std::unique_lock gate(m_indexGate);
        const std::shared_lock indexLock(m_indexMutex);
        // The gate is held only until the shared lock is granted, so searches still overlap one
        // another.
        gate.unlock();
        const QSet<QString> queryWords(queryWordList.cbegin(), queryWordList.cend());
        const QList<float> vector = queryVector(query);
        // Cosine picks a generous shortlist; word overlap then refines its order.
        const auto hits = m_index.nearest(vector, std::max(count * 4, 64), excluded, queryWords);
        struct Scored {
            qsizetype row;
            double score;
        };
        std::vector<Scored> scored;
        scored.reserve(hits.size());
        for (const auto &hit : hits) {
            const double cosine = std::clamp(double(hit.cosine), 0.0, 1.0);
            const double overlap = hit.wordShare;
            // A negative cosine counts as 0. For example, cosine 0.8 and word share 0.5 give 0.56
            // + 0.15 = 0.71.
            scored.push_back({hit.row, std::clamp(0.7 * cosine + 0.3 * overlap, 0.0, 1.0)});
        }
        // Stable, so rows with equal scores keep the order nearest gave them.
        std::stable_sort(scored.begin(), scored.end(),
                         [](const Scored &a, const Scored &b) { return a.score > b.score; });
        if (scored.size() > size_t(count))
            scored.resize(size_t(count));
        QStringList ids;
        ids.reserve(qsizetype(scored.size()));
        for (const auto &s : scored)
            ids << m_index.id(s.row);
        // What never changes comes from the index; only the attempts from the store.
        const QList<std::optional<BankAttempts>> attempts = attemptsOf(ids);
        QByteArray out;
        out.reserve(64 + qsizetype(scored.size()) * 512);
        out += "{\"questions\":[";
        bool first = true;
        for (qsizetype i = 0; i < qsizetype(scored.size()); ++i) {
            if (!attempts[i])
                continue; // no longer in the bank
            // Where this row began, so a half-written row can be taken back out.
            const qsizetype mark = out.size();
            if (!first)
                out += ',';
            if (!appendCardJson(out, m_index.card(scored[size_t(i)].row), *attempts[i], scored[size_t(i)].score)) {
                // A row indexed without its card: read from the store, as it was filed.
                out.truncate(mark);
                const std::optional<BankQuestionRow> row = m_store.bankQuestion(ids[i]);
                if (!row)
                    continue;
                if (!first)
                    out += ',';
                // This fallback uses the stored row's own attempts rather than those from
                // attemptsOf.
                out += QJsonDocument(bankQuestionJson(*row, scored[size_t(i)].score)).toJson(QJsonDocument::Compact);
            }
            first = false;
        }
        out += "]}";
        return {200, out};
    }
    // Reached by the popular list and by a count of 0.
    return json(QJsonObject{{QStringLiteral("questions"), questions}});
}

FunctionReply TavilFunction::questionImage(const QJsonObject &request)
{
    const QString id = stringMember(request, QStringLiteral("questionID"));
    const std::optional<QByteArray> image = m_store.bankImage(id);
    if (!image)
        return error(404, noLongerInBank);
    // Base64 text holds no character that JSON needs escaped, so it is pasted in directly.
    return {200, QByteArray("{\"imageBase64\":\"") + image->toBase64() + "\"}"};
}

FunctionReply TavilFunction::adminOverview(const QString &userId)
{
    const std::optional<UserRow> caller = m_store.userById(userId);
    // Only a known user carrying the "admin" label gets past this check; everyone else gets 403.
    if (!caller || !caller->labels.contains(QStringLiteral("admin")))
        return error(403, QStringLiteral("Only administrators can open the admin overview."));

    QJsonArray users;
    const QList<UserRow> rows = m_store.users();
    for (const auto &user : rows)
        users.append(QJsonObject{
            {QStringLiteral("id"), user.id},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("name"), user.name},
            {QStringLiteral("labels"), QJsonArray::fromStringList(user.labels)},
            {QStringLiteral("status"), user.status},
            {QStringLiteral("createdAt"), appwriteDate(user.createdAt)},
        });
    QJsonArray moderation;
    // The 200 most recent moderation entries.
    for (const auto &entry : m_store.recentModeration(200))
        moderation.append(QJsonObject{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("userId"), entry.userId},
            {QStringLiteral("category"), entry.category},
            {QStringLiteral("reason"), entry.reason},
            {QStringLiteral("createdAt"), appwriteDate(entry.createdAt)},
        });
    QJsonArray safety;
    for (const auto &strike : m_store.strikes()) {
        // Same threshold at which submitQuestion stops filing questions from a sender.
        const bool blocked = strike.strikeCount >= contributionStrikeLimit;
        safety.append(QJsonObject{
            {QStringLiteral("userId"), strike.userId},
            {QStringLiteral("strikeCount"), strike.strikeCount},
            {QStringLiteral("status"), blocked ? QStringLiteral("blocked") : QStringLiteral("warned")},
            {QStringLiteral("contributionBlocked"), blocked},
        });
    }
    const PlanSummary plans = m_store.plans();
    return json(QJsonObject{
        {QStringLiteral("userCount"), int(rows.size())},
        {QStringLiteral("activeSubscriptions"), plans.activeSubscriptions},
        {QStringLiteral("estimatedMonthlyRevenue"), plans.monthlyRevenue},
        {QStringLiteral("availableBalance"), m_store.paymentBalance()},
        {QStringLiteral("users"), users},
        {QStringLiteral("moderation"), moderation},
        {QStringLiteral("safety"), safety},
    });
}

// All members are checked before any work starts. Base64 text of 13,981,020 characters or more,
// under the default 10 MiB limit, is refused before decoding. A known image hash returns the filed
// question without analysis. Otherwise the image is decoded and analysed on a worker, and the
// question is filed unless the sender has reached the strike limit.
QCoro::Task<FunctionReply> TavilFunction::submitQuestion(QString userId, QJsonObject request)
{
    const QString base64 = stringMember(request, QStringLiteral("imageBase64"));
    engines::AnalysisInput input;
    input.note = stringMember(request, QStringLiteral("note"));
    input.context = stringMember(request, QStringLiteral("context"));
    input.sourceURL = stringMember(request, QStringLiteral("sourceURL"));
    input.trouble = troubleMember(request);
    input.durationSeconds = secondsMember(request);

    // Base64 text of more than the limit cannot hold an image within it; say so before decoding.
    if (qint64(base64.size()) / 4 * 3 > m_limits.maxBytes + 3)
        co_return error(413, imageTooLargeMessage());
    const std::optional<QByteArray> bytes = strictBase64Decode(base64.toLatin1());
    // Empty text is refused even if the decoder accepts it.
    if (!bytes || base64.isEmpty() || base64.size() != base64.toLatin1().size())
        co_return error(400, QStringLiteral("The image data is not valid base64."));
    // The exact decoded size; the earlier check only estimated it from the text length.
    if (bytes->size() > m_limits.maxBytes)
        co_return error(413, imageTooLargeMessage());

    // The hash identifies resubmissions of the same image.
    const QByteArray imageHash = sha256Hex(*bytes);
    auto lookingUp = m_storeWork.run([this, imageHash]() -> std::optional<BankQuestionRow> {
        if (const auto existingId = m_store.bankIdForImage(imageHash))
            return m_store.bankQuestion(*existingId);
        return std::nullopt;
    });
    const std::optional<BankQuestionRow> row = co_await lookingUp;
    {
        if (row) {
            m_bankChanged = true; // perhaps filed by another instance a moment ago
            auto syncing = StoreWork::runOn(m_workers, atWorkerPriority([this] { syncIndex(); }));
            co_await syncing;
            // Replies with the stored id and alreadyInBank true. A stored vector of the wrong
            // length is replaced by a fresh embedding of the question.
            co_return FunctionReply{
                200,
                submissionBody(row->question, row->topic, row->subtopic, row->difficulty, row->tags,
                               row->embedding.size() == m_index.dimension()
                                   ? row->embedding
                                   : m_engines.embedder->embed(row->question, QStringLiteral("search_document")),
                               row->id, true)};
        }
    }

    // The worker lambda captures copies only, so it holds no reference into this coroutine's
    // frame. mutable lets it set input.image.
    const ImageLimits limits = m_limits;
    const auto analyzer = m_engines.analyzer;
    const QByteArray imageBytes = *bytes;
    QFuture<AnalysisOutcome> analysing =
        QtConcurrent::run(&m_workers, atWorkerPriority([limits, analyzer, imageBytes, input]() mutable {
            AnalysisOutcome out;
            ImageRejection rejection{};
            input.image = decodeQuestionImage(imageBytes, limits, &rejection);
            // A null image means decoding refused it and filled rejection with the status and
            // message.
            if (input.image.isNull()) {
                out.result = rejection;
                return out;
            }
            try {
                out.result = analyzer->analyze(input);
            } catch (const engines::AnalysisRefused &refused) {
                out.result = refused;
            } catch (const std::exception &failure) {
                out.result = QString::fromUtf8(failure.what());
            }
            return out;
        }));
    AnalysisOutcome outcome = co_await analysing;

    if (const auto *rejection = std::get_if<ImageRejection>(&outcome.result))
        co_return error(rejection->status, rejection->message);
    if (const auto *failure = std::get_if<QString>(&outcome.result)) {
        qWarning("tavil-api submitQuestion: analysis failed: %s", qPrintable(*failure));
        co_return error(500, QStringLiteral("Lernox Cloud could not analyse this image. Please try again."));
    }
    // The refusal is stored with the sender's id and the analyzer's category and reason. Only then
    // is the 422 reply with that reason sent.
    if (const auto *refused = std::get_if<engines::AnalysisRefused>(&outcome.result)) {
        const QDateTime now = m_clock();
        const ModerationRow entry{uniqueId(now), userId, refused->category, refused->reason, now};
        auto recording = m_storeWork.run([this, entry] { return m_store.recordRefusal(entry); });
        co_await recording;
        co_return error(422, refused->reason);
    }

    const auto &analysis = std::get<engines::QuestionAnalysis>(outcome.result);
    QString globalId;
    bool alreadyInBank = false;
    // Counted after the analysis. A sender at or over the limit still gets the analysis, but with
    // an empty globalId and alreadyInBank false.
    auto counting = m_storeWork.run([this, userId] { return m_store.strikeCount(userId); });
    const int strikes = co_await counting;
    if (strikes < contributionStrikeLimit) {
        BankQuestionRow row;
        const QDateTime now = m_clock();
        row.id = uniqueId(now);
        row.question = analysis.question;
        row.topic = analysis.topic;
        row.subtopic = analysis.subtopic;
        row.difficulty = std::clamp(analysis.difficulty, 1, 5);
        row.tags = analysis.tags;
        row.embedding = analysis.embedding;
        row.referenceAnswer = analysis.referenceAnswer;
        row.imageSha256 = imageHash;
        row.createdAt = now;
        // Filed anonymously: the bank keeps no link to the sender.
        auto filing = m_storeWork.run([this, row, imageBytes] { return m_store.fileQuestion(row, imageBytes); });
        // The id and the alreadyInBank flag come from the store's answer, not from the row built
        // here.
        const FiledQuestion filed = co_await filing;
        globalId = filed.id;
        alreadyInBank = filed.alreadyInBank;
        m_bankChanged = true; // our own write: no need to wait for its announcement
        auto syncing = StoreWork::runOn(m_workers, atWorkerPriority([this] { syncIndex(); }));
        co_await syncing;
    }
    // Built from the analysis, not from the stored row; submissionBody clamps the difficulty.
    co_return FunctionReply{200,
                            submissionBody(analysis.question, analysis.topic, analysis.subtopic, analysis.difficulty,
                                           analysis.tags, analysis.embedding, globalId, alreadyInBank)};
}

// Members and the answer length are checked first, then the question is read from the store. Every
// outcome past that read records the attempt's time and trouble. A verdict is stored only when
// grading succeeds, and a missing reference answer or a grading failure still records the attempt.
QCoro::Task<FunctionReply> TavilFunction::gradeAnswer(QJsonObject request)
{
    const QString id = stringMember(request, QStringLiteral("questionID"));
    const QString answer = stringMember(request, QStringLiteral("answer"));
    const double seconds = secondsMember(request);
    const int trouble = troubleMember(request);
    if (answer.size() > engines::maxAnswerLength)
        co_return error(400,
                        QStringLiteral("The answer is too long to check: it can have at most %1 characters.")
                            .arg(engines::maxAnswerLength));

    auto reading = m_storeWork.run([this, id] { return m_store.bankQuestion(id); });
    const std::optional<BankQuestionRow> row = co_await reading;
    if (!row)
        co_return error(404, noLongerInBank);

    // correct starts empty and is set only from a successful grade.
    CommunityAttempt attempt{id, std::nullopt, seconds, trouble, m_clock()};
    // Takes the attempt by value, so each call records the state of that moment.
    const auto record = [this](CommunityAttempt attempt) {
        return m_storeWork.run([this, attempt] { m_store.recordAttempt(attempt); });
    };
    if (row->referenceAnswer.trimmed().isEmpty()) {
        // The time and trouble still count; the verdict is left open, never guessed.
        auto recording = record(attempt);
        co_await recording;
        co_return error(422, noReferenceAnswer);
    }

    const auto grader = m_engines.grader;
    const QString question = row->question;
    const QString reference = row->referenceAnswer;
    QFuture<std::optional<engines::Grade>> grading =
        QtConcurrent::run(&m_workers, atWorkerPriority([grader, question, reference, answer]() {
            try {
                return std::optional<engines::Grade>(grader->grade(question, reference, answer));
            } catch (const std::exception &failure) {
                qWarning("tavil-api gradeAnswer: grading failed: %s", failure.what());
                return std::optional<engines::Grade>();
            }
        }));
    const std::optional<engines::Grade> grade = co_await grading;
    if (!grade) {
        auto recording = record(attempt);
        co_await recording;
        co_return error(500, QStringLiteral("Lernox Cloud could not check this answer. Please try again."));
    }
    attempt.correct = grade->correct;
    auto recording = record(attempt);
    co_await recording;
    co_return json(
        QJsonObject{{QStringLiteral("correct"), grade->correct}, {QStringLiteral("feedback"), grade->feedback}});
}

} // namespace cloud
