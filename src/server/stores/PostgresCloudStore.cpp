#include "PostgresCloudStore.h"

#include <QThread>
#include <cstring>

namespace cloud {

using pg::Params;
using pg::Result;
using pg::Transaction;

namespace {

constexpr int schemaVersion = 2;
// Advisory lock key of schema changes.
constexpr qint64 schemaLock = 0x4c65726e6f7801;
constexpr char bankChannel[] = "lernox_bank";
constexpr char accountsChannel[] = "lernox_accounts";
// Beyond this many kept sessions everything kept is dropped (made-up tokens are never kept).
constexpr qsizetype maxKeptSessions = 50'000;

const char *const schemaStatements[] = {
    "CREATE TABLE users(id text PRIMARY KEY, email text NOT NULL UNIQUE, name text NOT NULL, "
    "password_hash text NOT NULL, labels jsonb NOT NULL, status boolean NOT NULL, created_at timestamptz NOT NULL, "
    "updated_at timestamptz NOT NULL, password_updated_at timestamptz NOT NULL, accessed_at timestamptz NOT NULL)",
    "CREATE TABLE sessions(seq bigint GENERATED ALWAYS AS IDENTITY, id text PRIMARY KEY, "
    "user_id text NOT NULL REFERENCES users(id) ON DELETE CASCADE, secret_hash text NOT NULL, "
    "created_at timestamptz NOT NULL, expire timestamptz NOT NULL, ip text NOT NULL, user_agent text NOT NULL)",
    "CREATE INDEX sessions_by_user ON sessions(user_id, created_at)",
    "CREATE TABLE bank_questions(seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, id text NOT NULL UNIQUE, "
    "question text NOT NULL, topic text NOT NULL, subtopic text NOT NULL, difficulty integer NOT NULL, "
    "tags jsonb NOT NULL, embedding bytea NOT NULL, reference_answer text NOT NULL, "
    "image_sha256 text NOT NULL UNIQUE, created_at timestamptz NOT NULL, "
    "attempt_count integer NOT NULL DEFAULT 0, graded_count integer NOT NULL DEFAULT 0, "
    "correct_count integer NOT NULL DEFAULT 0, seconds_sum double precision NOT NULL DEFAULT 0, "
    "trouble_sum integer NOT NULL DEFAULT 0)",
    "CREATE INDEX bank_by_popularity ON bank_questions(attempt_count DESC, seq DESC)",
    "CREATE TABLE bank_images(question_id text PRIMARY KEY REFERENCES bank_questions(id) ON DELETE CASCADE, "
    "image bytea NOT NULL)",
    // PNG bytes do not compress: store them as they are.
    "ALTER TABLE bank_images ALTER COLUMN image SET STORAGE EXTERNAL",
    "CREATE TABLE attempts(seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, question_id text NOT NULL, "
    "correct boolean, seconds double precision NOT NULL, trouble integer NOT NULL, at timestamptz NOT NULL)",
    "CREATE TABLE moderation(seq bigint GENERATED ALWAYS AS IDENTITY, id text PRIMARY KEY, user_id text NOT NULL, "
    "category text NOT NULL, reason text NOT NULL, created_at timestamptz NOT NULL)",
    "CREATE INDEX moderation_by_time ON moderation(created_at)",
    "CREATE TABLE strikes(user_id text PRIMARY KEY, strike_count integer NOT NULL)",
    "CREATE TABLE plans(id text PRIMARY KEY, user_id text NOT NULL, monthly_price double precision NOT NULL, "
    "active boolean NOT NULL)",
    "CREATE TABLE settings(key text PRIMARY KEY, value text NOT NULL)",
    // Counts that only matter for the current hour: not worth the write-ahead log.
    "CREATE UNLOGGED TABLE rate_hits(key text PRIMARY KEY, window_start bigint NOT NULL, hits integer NOT NULL)",
};

// Schema 2: every change or removal of an account or session is announced with the
// account's id, whoever makes it (another instance, the user commands, an operator).
const char *const accountFeedStatements[] = {
    "CREATE FUNCTION lernox_user_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "PERFORM pg_notify('lernox_accounts', OLD.id); RETURN NULL; END $$",
    "CREATE FUNCTION lernox_session_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "PERFORM pg_notify('lernox_accounts', OLD.user_id); RETURN NULL; END $$",
    "CREATE TRIGGER users_changed AFTER UPDATE OR DELETE ON users FOR EACH ROW "
    "EXECUTE FUNCTION lernox_user_changed()",
    "CREATE TRIGGER sessions_changed AFTER UPDATE OR DELETE ON sessions FOR EACH ROW "
    "EXECUTE FUNCTION lernox_session_changed()",
    // Emptying a table fires no row triggers: say that everything changed.
    "CREATE FUNCTION lernox_accounts_emptied() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "PERFORM pg_notify('lernox_accounts', ''); RETURN NULL; END $$",
    "CREATE TRIGGER users_emptied AFTER TRUNCATE ON users EXECUTE FUNCTION lernox_accounts_emptied()",
    "CREATE TRIGGER sessions_emptied AFTER TRUNCATE ON sessions EXECUTE FUNCTION lernox_accounts_emptied()",
};

// The columns userFrom reads, in its order.
#define USER_COLUMNS                                                                                                   \
    "id, email, name, password_hash, labels, status, created_at, updated_at, password_updated_at, accessed_at"

UserRow userFrom(const Result &r, int row)
{
    UserRow user;
    user.id = r.text(row, 0);
    user.email = r.text(row, 1);
    user.name = r.text(row, 2);
    user.passwordHash = r.bytes(row, 3);
    user.labels = r.jsonList(row, 4);
    user.status = r.boolean(row, 5);
    user.createdAt = r.time(row, 6);
    user.updatedAt = r.time(row, 7);
    user.passwordUpdatedAt = r.time(row, 8);
    user.accessedAt = r.time(row, 9);
    return user;
}

#define BANK_COLUMNS                                                                                                   \
    "seq, id, question, topic, subtopic, difficulty, tags, embedding, reference_answer, image_sha256, created_at, "    \
    "attempt_count, graded_count, correct_count, seconds_sum, trouble_sum"

QList<float> vectorFrom(const QByteArray &bytes)
{
    QList<float> vector(bytes.size() / qsizetype(sizeof(float)));
    std::memcpy(vector.data(), bytes.constData(), size_t(vector.size()) * sizeof(float));
    return vector;
}

QByteArray vectorBytes(const QList<float> &vector)
{
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), vector.size() * qsizetype(sizeof(float)));
}

BankQuestionRow bankFrom(const Result &r, int i)
{
    BankQuestionRow row;
    row.sequence = r.integer(i, 0);
    row.id = r.text(i, 1);
    row.question = r.text(i, 2);
    row.topic = r.text(i, 3);
    row.subtopic = r.text(i, 4);
    row.difficulty = int(r.integer(i, 5));
    row.tags = r.jsonList(i, 6);
    row.embedding = vectorFrom(r.bytes(i, 7));
    row.referenceAnswer = r.text(i, 8);
    row.imageSha256 = r.bytes(i, 9);
    row.createdAt = r.time(i, 10);
    row.attempts.attemptCount = int(r.integer(i, 11));
    row.attempts.gradedCount = int(r.integer(i, 12));
    row.attempts.correctCount = int(r.integer(i, 13));
    row.attempts.secondsSum = r.real(i, 14);
    row.attempts.troubleSum = int(r.integer(i, 15));
    return row;
}

// A text[] literal: every element quoted, backslashes and quotes escaped.
QByteArray textArray(const QStringList &items)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (const char c : items[i].toUtf8()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

} // namespace

int PostgresCloudStore::defaultStoreThreads()
{
    return 1 + std::max(1, QThread::idealThreadCount());
}

int PostgresCloudStore::defaultPoolSize()
{
    return defaultStoreThreads() + std::max(1, QThread::idealThreadCount());
}

PostgresCloudStore::PostgresCloudStore(const QString &url, int maxConnections) :
    m_conninfo(url.toUtf8()), m_displayName(pg::redactedUrl(url)), m_pool(m_conninfo, maxConnections)
{
    migrate();
}

PostgresCloudStore::~PostgresCloudStore()
{
    delete m_listener.data();
}

Result PostgresCloudStore::exec(const char *sql, const Params &params, const char *what)
{
    auto c = m_pool.acquire();
    return c->exec(sql, params, what);
}

void PostgresCloudStore::ensureListener()
{
    if (m_listener)
        return;
    m_listener = new pg::Listener(
        m_conninfo, {bankChannel, accountsChannel},
        [this](const QByteArray &channel, const QByteArray &payload) { changeHeard(channel, payload); });
    const std::lock_guard lock(m_kept.mutex);
    m_kept.live = m_listener->isConnected();
}

void PostgresCloudStore::changeHeard(const QByteArray &channel, const QByteArray &payload)
{
    if (channel == accountsChannel) {
        forget(QString::fromUtf8(payload));
        return;
    }
    if (channel == bankChannel) {
        if (m_bankChanged)
            m_bankChanged(payload != "added");
        return;
    }
    // The feed was lost or is back: what changed meanwhile went unheard.
    {
        const std::lock_guard lock(m_kept.mutex);
        m_kept.live = m_listener && m_listener->isConnected();
    }
    forget({});
    // What was filed meanwhile has later sequences: catching up from the last one seen
    // finds it without reading the whole bank again.
    if (m_bankChanged)
        m_bankChanged(false);
}

void PostgresCloudStore::forget(const QString &userId)
{
    const std::lock_guard lock(m_kept.mutex);
    ++m_kept.generation;
    if (userId.isEmpty()) {
        m_kept.sessions.clear();
        m_kept.users.clear();
        m_kept.sessionCount = 0;
        return;
    }
    m_kept.sessionCount -= m_kept.sessions.take(userId).size();
    m_kept.users.remove(userId);
}

bool PostgresCloudStore::keepingSessions() const
{
    const std::lock_guard lock(m_kept.mutex);
    return m_kept.live;
}

void PostgresCloudStore::migrate()
{
    auto c = m_pool.acquire();
    Transaction tx(*c);
    // Instances starting together take turns; the second finds the work done.
    c->exec("SELECT pg_advisory_xact_lock($1)", Params().integer(schemaLock), "wait for the schema");
    c->exec("CREATE TABLE IF NOT EXISTS lernox_schema(version integer NOT NULL)", Params(), "create its tables");
    const Result version = c->exec("SELECT max(version) FROM lernox_schema", Params(), "read the schema version");
    const int current = version.rows() && !version.isNull(0, 0) ? int(version.integer(0, 0)) : 0;
    if (current > schemaVersion)
        throw StoreError(QStringLiteral("The Lernox Cloud database was written by a newer version (schema %1); "
                                        "this version knows schema %2.")
                             .arg(current)
                             .arg(schemaVersion));
    if (current < 1) {
        for (const char *sql : schemaStatements)
            c->command(sql, "create its tables");
        c->exec("INSERT INTO lernox_schema(version) VALUES(1)", Params(), "save the schema version");
    }
    if (current < 2) {
        for (const char *sql : accountFeedStatements)
            c->command(sql, "create its change announcements");
        c->exec("INSERT INTO lernox_schema(version) VALUES(2)", Params(), "save the schema version");
    }
    tx.commit();
}

std::optional<UserRow> PostgresCloudStore::userById(const QString &id)
{
    const Result r = exec("SELECT " USER_COLUMNS " FROM users WHERE id = $1", Params().text(id), "read an account");
    if (!r.rows())
        return std::nullopt;
    return userFrom(r, 0);
}

std::optional<UserRow> PostgresCloudStore::userByEmail(const QString &email)
{
    const Result r =
        exec("SELECT " USER_COLUMNS " FROM users WHERE email = $1", Params().text(email.toLower()), "read an account");
    if (!r.rows())
        return std::nullopt;
    return userFrom(r, 0);
}

QList<UserRow> PostgresCloudStore::users()
{
    const Result r = exec("SELECT " USER_COLUMNS " FROM users ORDER BY created_at, id", Params(), "list the accounts");
    QList<UserRow> list;
    for (int i = 0; i < r.rows(); ++i)
        list << userFrom(r, i);
    return list;
}

int PostgresCloudStore::userCount()
{
    const Result r = exec("SELECT count(*) FROM users", Params(), "count the accounts");
    return int(r.integer(0, 0));
}

void PostgresCloudStore::insertUser(const UserRow &user)
{
    try {
        // One statement: the unique keys decide between two instances signing up the same email.
        exec("INSERT INTO users(id, email, name, password_hash, labels, status, created_at, updated_at, "
             "password_updated_at, accessed_at) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
             Params()
                 .text(user.id)
                 .text(user.email.toLower())
                 .text(user.name)
                 .latin1(user.passwordHash)
                 .json(user.labels)
                 .boolean(user.status)
                 .time(user.createdAt)
                 .time(user.updatedAt)
                 .time(user.passwordUpdatedAt)
                 .time(user.accessedAt),
             "save the account");
    } catch (const pg::Error &error) {
        if (error.sqlState() == pg::uniqueViolation)
            throw DuplicateUserError(
                QStringLiteral("A user with the same id, email, or phone already exists in this project."));
        throw;
    }
}

void PostgresCloudStore::setLabels(const QString &userId, const QStringList &labels, const QDateTime &now)
{
    exec("UPDATE users SET labels = $1, updated_at = $2 WHERE id = $3", Params().json(labels).time(now).text(userId),
         "save the labels");
    forget(userId);
}

void PostgresCloudStore::insertSession(const SessionRow &session, int maxPerUser)
{
    auto c = m_pool.acquire();
    Transaction tx(*c);
    c->exec("INSERT INTO sessions(id, user_id, secret_hash, created_at, expire, ip, user_agent) "
            "VALUES($1, $2, $3, $4, $5, $6, $7)",
            Params()
                .text(session.id)
                .text(session.userId)
                .latin1(session.secretHash)
                .time(session.createdAt)
                .time(session.expire)
                .text(session.ip)
                .text(session.userAgent),
            "save the session");
    // The oldest sessions go once the user has more than the limit.
    c->exec("DELETE FROM sessions WHERE user_id = $1 AND id NOT IN "
            "(SELECT id FROM sessions WHERE user_id = $1 ORDER BY created_at DESC, seq DESC LIMIT $2)",
            Params().text(session.userId).integer(maxPerUser), "drop old sessions");
    tx.commit();
    forget(session.userId);
}

std::optional<SessionRow> PostgresCloudStore::session(const QString &userId, const QByteArray &secretHash)
{
    const Result r = exec("SELECT id, user_id, secret_hash, created_at, expire, ip, user_agent FROM sessions "
                          "WHERE user_id = $1 AND secret_hash = $2",
                          Params().text(userId).latin1(secretHash), "read a session");
    if (!r.rows())
        return std::nullopt;
    SessionRow row;
    row.id = r.text(0, 0);
    row.userId = r.text(0, 1);
    row.secretHash = r.bytes(0, 2);
    row.createdAt = r.time(0, 3);
    row.expire = r.time(0, 4);
    row.ip = r.text(0, 5);
    row.userAgent = r.text(0, 6);
    return row;
}

std::optional<std::optional<std::pair<SessionRow, UserRow>>>
PostgresCloudStore::knownSessionWithUser(const QString &userId, const QByteArray &secretHash)
{
    ensureListener();
    const std::lock_guard lock(m_kept.mutex);
    if (!m_kept.live)
        return std::nullopt;
    const auto sessions = m_kept.sessions.constFind(userId);
    if (sessions == m_kept.sessions.cend())
        return std::nullopt;
    const auto session = sessions->constFind(secretHash);
    const auto user = m_kept.users.constFind(userId);
    if (session == sessions->cend() || user == m_kept.users.cend())
        return std::nullopt;
    return std::optional(std::make_pair(*session, *user));
}

std::optional<std::pair<SessionRow, UserRow>> PostgresCloudStore::sessionWithUser(const QString &userId,
                                                                                  const QByteArray &secretHash)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_kept.mutex);
        if (m_kept.live) {
            const auto sessions = m_kept.sessions.constFind(userId);
            const auto user = m_kept.users.constFind(userId);
            if (sessions != m_kept.sessions.cend() && user != m_kept.users.cend()) {
                if (const auto session = sessions->constFind(secretHash); session != sessions->cend())
                    return std::make_pair(*session, *user);
            }
        }
        generation = m_kept.generation;
    }
    auto found = readSessionWithUser(userId, secretHash);
    if (found) {
        const std::lock_guard lock(m_kept.mutex);
        // Kept only when nothing was forgotten since the read began and the feed ran
        // throughout: a change committed after the read's snapshot is then still to come.
        if (m_kept.live && m_kept.generation == generation) {
            if (m_kept.sessionCount >= maxKeptSessions) {
                m_kept.sessions.clear();
                m_kept.users.clear();
                m_kept.sessionCount = 0;
            }
            auto &sessions = m_kept.sessions[userId];
            if (!sessions.contains(secretHash))
                ++m_kept.sessionCount;
            sessions.insert(secretHash, found->first);
            m_kept.users.insert(userId, found->second);
        }
    }
    return found;
}

std::optional<std::pair<SessionRow, UserRow>> PostgresCloudStore::readSessionWithUser(const QString &userId,
                                                                                      const QByteArray &secretHash)
{
    // Every request carries a session: one round trip instead of two.
    const Result r = exec("SELECT u.id, u.email, u.name, u.password_hash, u.labels, u.status, u.created_at, "
                          "u.updated_at, u.password_updated_at, u.accessed_at, s.id, s.secret_hash, s.created_at, "
                          "s.expire, s.ip, s.user_agent FROM sessions s JOIN users u ON u.id = s.user_id "
                          "WHERE s.user_id = $1 AND s.secret_hash = $2",
                          Params().text(userId).latin1(secretHash), "read a session");
    if (!r.rows())
        return std::nullopt;
    SessionRow session;
    session.id = r.text(0, 10);
    session.userId = userId;
    session.secretHash = r.bytes(0, 11);
    session.createdAt = r.time(0, 12);
    session.expire = r.time(0, 13);
    session.ip = r.text(0, 14);
    session.userAgent = r.text(0, 15);
    return std::make_pair(session, userFrom(r, 0));
}

void PostgresCloudStore::deleteSession(const QString &sessionId)
{
    const Result r =
        exec("DELETE FROM sessions WHERE id = $1 RETURNING user_id", Params().text(sessionId), "end the session");
    // Forgotten here at once: the announcement reaches this instance a moment later, and
    // the caller's next request must already find the session gone.
    for (int i = 0; i < r.rows(); ++i)
        forget(r.text(i, 0));
}

int PostgresCloudStore::sessionCount(const QString &userId)
{
    const Result r = exec("SELECT count(*) FROM sessions WHERE user_id = $1", Params().text(userId), "count sessions");
    return int(r.integer(0, 0));
}

std::optional<QString> PostgresCloudStore::bankIdForImage(const QByteArray &imageSha256)
{
    const Result r =
        exec("SELECT id FROM bank_questions WHERE image_sha256 = $1", Params().latin1(imageSha256), "look up an image");
    if (!r.rows())
        return std::nullopt;
    return r.text(0, 0);
}

FiledQuestion PostgresCloudStore::fileQuestion(const BankQuestionRow &question, const QByteArray &image)
{
    return fileQuestions({{question, image}}).first();
}

QList<FiledQuestion> PostgresCloudStore::fileQuestions(const QList<QPair<BankQuestionRow, QByteArray>> &questions)
{
    auto c = m_pool.acquire();
    Transaction tx(*c);
    QList<FiledQuestion> filed = fileQuestionsOn(*c, questions);
    tx.commit();
    return filed;
}

QList<FiledQuestion> PostgresCloudStore::fileQuestionsOn(pg::Connection &c,
                                                         const QList<QPair<BankQuestionRow, QByteArray>> &questions)
{
    // Filing takes turns across instances, so sequence numbers become visible in order.
    c.exec("SELECT pg_advisory_xact_lock($1)", Params().integer(bankLockKey), "wait to file the question");
    QList<FiledQuestion> filed;
    bool added = false;
    for (const auto &[question, image] : questions) {
        const Result existing = c.exec("SELECT id FROM bank_questions WHERE image_sha256 = $1",
                                       Params().latin1(question.imageSha256), "look up an image");
        if (existing.rows()) {
            filed << FiledQuestion{existing.text(0, 0), true};
            continue;
        }
        c.exec("INSERT INTO bank_questions(id, question, topic, subtopic, difficulty, tags, embedding, "
               "reference_answer, image_sha256, created_at) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
               Params()
                   .text(question.id)
                   .text(question.question)
                   .text(question.topic)
                   .text(question.subtopic)
                   .integer(question.difficulty)
                   .json(question.tags)
                   .bytes(vectorBytes(question.embedding))
                   .text(question.referenceAnswer)
                   .latin1(question.imageSha256)
                   .time(question.createdAt),
               "file the question");
        c.exec("INSERT INTO bank_images(question_id, image) VALUES($1, $2)", Params().text(question.id).bytes(image),
               "store the question image");
        filed << FiledQuestion{question.id, false};
        added = true;
    }
    if (added) // delivered to every listener when the transaction commits
        c.exec("SELECT pg_notify($1, 'added')", Params().latin1(bankChannel), "announce the question");
    return filed;
}

std::optional<BankQuestionRow> PostgresCloudStore::bankQuestion(const QString &id)
{
    const Result r =
        exec("SELECT " BANK_COLUMNS " FROM bank_questions WHERE id = $1", Params().text(id), "read a bank question");
    if (!r.rows())
        return std::nullopt;
    return bankFrom(r, 0);
}

QList<BankQuestionRow> PostgresCloudStore::bankQuestions(const QStringList &ids)
{
    QList<BankQuestionRow> rows;
    if (ids.isEmpty())
        return rows;
    const Result r = exec("SELECT " BANK_COLUMNS " FROM bank_questions WHERE id = ANY($1::text[])",
                          Params().latin1(textArray(ids)), "read bank questions");
    QHash<QString, int> byId;
    for (int i = 0; i < r.rows(); ++i)
        byId.insert(r.text(i, 1), i);
    for (const auto &id : ids) {
        const auto it = byId.constFind(id);
        if (it != byId.constEnd())
            rows << bankFrom(r, *it);
    }
    return rows;
}

QList<std::optional<BankAttempts>> PostgresCloudStore::bankAttempts(const QStringList &ids)
{
    QList<std::optional<BankAttempts>> attempts(ids.size());
    if (ids.isEmpty())
        return attempts;
    const Result r = exec("SELECT id, attempt_count, graded_count, correct_count, seconds_sum, trouble_sum "
                          "FROM bank_questions WHERE id = ANY($1::text[])",
                          Params().latin1(textArray(ids)), "read bank attempts");
    QHash<QString, int> byId;
    for (int i = 0; i < r.rows(); ++i)
        byId.insert(r.text(i, 0), i);
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const auto it = byId.constFind(ids[k]);
        if (it == byId.constEnd())
            continue;
        const int i = *it;
        attempts[k] = BankAttempts{int(r.integer(i, 1)), int(r.integer(i, 2)), int(r.integer(i, 3)), r.real(i, 4),
                                   int(r.integer(i, 5))};
    }
    return attempts;
}

qint64 PostgresCloudStore::bankCountUpTo(qint64 sequence)
{
    const Result r =
        exec("SELECT count(*) FROM bank_questions WHERE seq <= $1", Params().integer(sequence), "count the bank");
    return r.integer(0, 0);
}

QList<BankQuestionRow> PostgresCloudStore::bankQuestionsAfter(qint64 sequence)
{
    const Result r = exec("SELECT " BANK_COLUMNS " FROM bank_questions WHERE seq > $1 ORDER BY seq",
                          Params().integer(sequence), "read the bank");
    QList<BankQuestionRow> rows;
    for (int i = 0; i < r.rows(); ++i)
        rows << bankFrom(r, i);
    return rows;
}

QList<BankQuestionRow> PostgresCloudStore::popularQuestions(int count, const QSet<QString> &excluded)
{
    QList<BankQuestionRow> rows;
    if (count <= 0)
        return rows;
    const Result r = exec("SELECT " BANK_COLUMNS " FROM bank_questions ORDER BY attempt_count DESC, seq DESC LIMIT $1",
                          Params().integer(qint64(count) + excluded.size()), "read the bank");
    for (int i = 0; i < r.rows() && rows.size() < count; ++i) {
        BankQuestionRow row = bankFrom(r, i);
        if (!excluded.contains(row.id))
            rows << row;
    }
    return rows;
}

std::optional<QByteArray> PostgresCloudStore::bankImage(const QString &id)
{
    const Result r =
        exec("SELECT image FROM bank_images WHERE question_id = $1", Params().text(id), "read a question image");
    if (!r.rows())
        return std::nullopt;
    return r.bytes(0, 0);
}

void PostgresCloudStore::replaceEmbeddings(const QList<QPair<QString, QList<float>>> &embeddings)
{
    auto c = m_pool.acquire();
    Transaction tx(*c);
    for (const auto &[id, vector] : embeddings)
        c->exec("UPDATE bank_questions SET embedding = $1 WHERE id = $2", Params().bytes(vectorBytes(vector)).text(id),
                "save an embedding");
    if (!embeddings.isEmpty())
        c->exec("SELECT pg_notify($1, 'changed')", Params().latin1(bankChannel), "announce the change");
    tx.commit();
}

void PostgresCloudStore::recordAttempt(const CommunityAttempt &attempt)
{
    Params values;
    values.text(attempt.questionId);
    if (attempt.correct)
        values.boolean(*attempt.correct);
    else
        values.null();
    values.real(attempt.seconds).integer(attempt.trouble).time(attempt.at);
    values.integer(attempt.correct ? 1 : 0).integer(attempt.correct.value_or(false) ? 1 : 0);
    // One statement is one transaction: the attempt and the sums land together or not at all.
    exec("WITH attempt AS (INSERT INTO attempts(question_id, correct, seconds, trouble, at) "
         "VALUES($1, $2, $3, $4, $5)) "
         "UPDATE bank_questions SET attempt_count = attempt_count + 1, graded_count = graded_count + $6, "
         "correct_count = correct_count + $7, seconds_sum = seconds_sum + $3, trouble_sum = trouble_sum + $4 "
         "WHERE id = $1",
         values, "record the attempt");
}

int PostgresCloudStore::recordRefusal(const ModerationRow &entry)
{
    const Result r =
        exec("WITH entry AS (INSERT INTO moderation(id, user_id, category, reason, created_at) "
             "VALUES($1, $2, $3, $4, $5)) "
             "INSERT INTO strikes(user_id, strike_count) VALUES($2, 1) ON CONFLICT(user_id) "
             "DO UPDATE SET strike_count = strikes.strike_count + 1 RETURNING strike_count",
             Params().text(entry.id).text(entry.userId).text(entry.category).text(entry.reason).time(entry.createdAt),
             "record the refusal");
    return int(r.integer(0, 0));
}

int PostgresCloudStore::strikeCount(const QString &userId)
{
    const Result r =
        exec("SELECT strike_count FROM strikes WHERE user_id = $1", Params().text(userId), "read the strikes");
    return r.rows() ? int(r.integer(0, 0)) : 0;
}

QList<ModerationRow> PostgresCloudStore::recentModeration(int limit)
{
    const Result r = exec("SELECT id, user_id, category, reason, created_at FROM moderation "
                          "ORDER BY created_at DESC, seq DESC LIMIT $1",
                          Params().integer(std::max(0, limit)), "read the moderation log");
    QList<ModerationRow> rows;
    for (int i = 0; i < r.rows(); ++i)
        rows << ModerationRow{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.time(i, 4)};
    return rows;
}

QList<StrikeRow> PostgresCloudStore::strikes()
{
    const Result r = exec("SELECT user_id, strike_count FROM strikes WHERE strike_count > 0 "
                          "ORDER BY strike_count DESC, user_id",
                          Params(), "read the strikes");
    QList<StrikeRow> rows;
    for (int i = 0; i < r.rows(); ++i)
        rows << StrikeRow{r.text(i, 0), int(r.integer(i, 1))};
    return rows;
}

PlanSummary PostgresCloudStore::plans()
{
    const Result r = exec("SELECT count(*), coalesce(sum(monthly_price), 0)::double precision FROM plans "
                          "WHERE active",
                          Params(), "read the plans");
    return {int(r.integer(0, 0)), r.real(0, 1)};
}

double PostgresCloudStore::paymentBalance()
{
    const Result r = exec("SELECT value FROM settings WHERE key = 'paymentBalance'", Params(), "read the settings");
    return r.rows() ? r.text(0, 0).toDouble() : 0.0;
}

void PostgresCloudStore::setSetting(const QString &key, const QString &value)
{
    exec("INSERT INTO settings(key, value) VALUES($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         Params().text(key).text(value), "save a setting");
}

void PostgresCloudStore::upsertPlan(const QString &id, const QString &userId, double monthlyPrice, bool active)
{
    exec("INSERT INTO plans(id, user_id, monthly_price, active) VALUES($1, $2, $3, $4) ON CONFLICT(id) DO "
         "UPDATE SET user_id = excluded.user_id, monthly_price = excluded.monthly_price, active = excluded.active",
         Params().text(id).text(userId).real(monthlyPrice).boolean(active), "save a plan");
}

int PostgresCloudStore::addRateHit(const QString &key, qint64 windowStart)
{
    auto c = m_pool.acquire();
    // One statement, so hits arriving at two instances at once are both counted.
    const Result r = c->exec("INSERT INTO rate_hits(key, window_start, hits) VALUES($1, $2, 1) ON CONFLICT(key) DO "
                             "UPDATE SET hits = CASE WHEN rate_hits.window_start = excluded.window_start "
                             "THEN rate_hits.hits + 1 ELSE 1 END, window_start = excluded.window_start "
                             "RETURNING hits",
                             Params().text(key).integer(windowStart), "count the request");
    const int hits = int(r.integer(0, 0));
    // Once per window and instance, forget the keys of earlier windows.
    if (m_rateWindowSwept.exchange(windowStart) != windowStart)
        c->exec("DELETE FROM rate_hits WHERE window_start < $1", Params().integer(windowStart),
                "forget old request counts");
    return hits;
}

bool PostgresCloudStore::watchBank(std::function<void(bool reload)> changed)
{
    m_bankChanged = std::move(changed);
    if (m_bankChanged)
        ensureListener();
    return true;
}

} // namespace cloud
