#include "PgConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>
#include <chrono>
#include <cstring>
#include <libpq-fe.h>
#include <poll.h>

namespace cloud::pg {

namespace {

// Type oids of the columns the store reads (pg_type.dat).
enum : Oid {
    boolOid = 16,
    byteaOid = 17,
    nameOid = 19,
    int8Oid = 20,
    int2Oid = 21,
    int4Oid = 23,
    textOid = 25,
    jsonOid = 114,
    float4Oid = 700,
    float8Oid = 701,
    varcharOid = 1043,
    timestamptzOid = 1184,
    jsonbOid = 3802,
};

// Microseconds between the Unix epoch and PostgreSQL's, 2000-01-01.
constexpr qint64 postgresEpochMs = 946'684'800'000;

QString errorText(const char *message)
{
    return QString::fromUtf8(message).trimmed();
}

[[noreturn]] void wrongType(const char *wanted, Oid type)
{
    throw Error(QStringLiteral("Lernox Cloud read a %1 where it expected %2.")
                    .arg(QString::number(type), QLatin1String(wanted)),
                QByteArray());
}

void ignoreNotice(void *, const char *)
{}

// Errors that say the server is away for now rather than that the statement is wrong:
// connection failures (class 08), shutdown and start-up (57P01..57P03), no free slots.
bool unavailableState(const QByteArray &state)
{
    return state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03" || state == "53300";
}

} // namespace

bool isPostgresUrl(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

QString redactedUrl(const QString &url)
{
    if (!isPostgresUrl(url)) {
        QString text = url;
        static const QRegularExpression password(QStringLiteral("password\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S+)"));
        return text.replace(password, QString()).simplified();
    }
    QUrl parsed(url);
    if (!parsed.isValid())
        return QStringLiteral("(unreadable database address)");
    parsed.setPassword(QString());
    QUrlQuery query(parsed);
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        parsed.setQuery(query);
    }
    return parsed.toString();
}

// ---- Params

Params &Params::add(QByteArray value, int format, bool isNull)
{
    m_values.push_back(std::move(value));
    m_formats.push_back(format);
    m_lengths.push_back(int(m_values.back().size()));
    m_nulls.push_back(isNull);
    return *this;
}

const char *const *Params::values() const
{
    m_pointers.resize(m_values.size());
    for (size_t i = 0; i < m_values.size(); ++i)
        m_pointers[i] = m_nulls[i] ? nullptr : m_values[i].constData();
    return m_pointers.data();
}

Params &Params::text(const QString &value)
{
    return add(value.toUtf8(), 0);
}

Params &Params::latin1(const QByteArray &value)
{
    return add(value, 0);
}

Params &Params::integer(qint64 value)
{
    return add(QByteArray::number(value), 0);
}

Params &Params::real(double value)
{
    return add(QByteArray::number(value, 'g', 17), 0);
}

Params &Params::boolean(bool value)
{
    return add(value ? QByteArrayLiteral("t") : QByteArrayLiteral("f"), 0);
}

Params &Params::time(const QDateTime &value)
{
    if (!value.isValid())
        return null();
    return add(value.toUTC().toString(Qt::ISODateWithMs).toLatin1(), 0);
}

Params &Params::json(const QStringList &list)
{
    return add(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact), 0);
}

Params &Params::bytes(const QByteArray &value)
{
    return add(value, 1);
}

Params &Params::null()
{
    return add(QByteArray(), 0, true);
}

// ---- Result

Result::Result(pg_result *result) : m_result(result)
{}

Result::~Result()
{
    if (m_result)
        PQclear(m_result);
}

Result::Result(Result &&other) noexcept : m_result(std::exchange(other.m_result, nullptr))
{}

Result &Result::operator=(Result &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}

qint64 Result::affected() const
{
    return m_result ? QByteArray(PQcmdTuples(m_result)).toLongLong() : 0;
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

const char *Result::value(int row, int column, int *length) const
{
    *length = PQgetlength(m_result, row, column);
    return PQgetvalue(m_result, row, column);
}

QString Result::text(int row, int column) const
{
    int length = 0;
    const char *data = value(row, column, &length);
    return QString::fromUtf8(data, length);
}

QByteArray Result::bytes(int row, int column) const
{
    int length = 0;
    const char *data = value(row, column, &length);
    return QByteArray(data, length);
}

qint64 Result::integer(int row, int column) const
{
    if (isNull(row, column))
        return 0;
    int length = 0;
    const auto *data = reinterpret_cast<const uchar *>(value(row, column, &length));
    switch (PQftype(m_result, column)) {
    case int2Oid: return qFromBigEndian<qint16>(data);
    case int4Oid: return qFromBigEndian<qint32>(data);
    case int8Oid: return qFromBigEndian<qint64>(data);
    default: wrongType("an integer", PQftype(m_result, column));
    }
}

double Result::real(int row, int column) const
{
    if (isNull(row, column))
        return 0;
    int length = 0;
    const auto *data = reinterpret_cast<const uchar *>(value(row, column, &length));
    switch (PQftype(m_result, column)) {
    case float8Oid: {
        const quint64 bits = qFromBigEndian<quint64>(data);
        double number;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }
    case float4Oid: {
        const quint32 bits = qFromBigEndian<quint32>(data);
        float number;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }
    case int2Oid:
    case int4Oid:
    case int8Oid: return double(integer(row, column));
    default: wrongType("a number", PQftype(m_result, column));
    }
}

bool Result::boolean(int row, int column) const
{
    if (PQftype(m_result, column) != boolOid)
        wrongType("a truth value", PQftype(m_result, column));
    int length = 0;
    const char *data = value(row, column, &length);
    return length == 1 && data[0] != 0;
}

QDateTime Result::time(int row, int column) const
{
    if (isNull(row, column))
        return {};
    if (PQftype(m_result, column) != timestamptzOid)
        wrongType("a time", PQftype(m_result, column));
    int length = 0;
    const auto *data = reinterpret_cast<const uchar *>(value(row, column, &length));
    const qint64 micros = qFromBigEndian<qint64>(data);
    // Floor division keeps times before 2000 on the right millisecond.
    const qint64 millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(postgresEpochMs + millis, Qt::UTC);
}

QStringList Result::jsonList(int row, int column) const
{
    QByteArray data = bytes(row, column);
    const Oid type = PQftype(m_result, column);
    if (type == jsonbOid && !data.isEmpty())
        data.remove(0, 1); // the binary form's version byte
    else if (type != jsonOid && type != textOid && type != varcharOid && type != nameOid && type != jsonbOid)
        wrongType("JSON", type);
    QStringList list;
    for (const auto &item : QJsonDocument::fromJson(data).array())
        list << item.toString();
    return list;
}

// ---- Connection

Connection::Connection(const QByteArray &conninfo)
{
    // The address comes first so that its own settings win; the encoding is ours.
    const char *keys[] = {"application_name", "connect_timeout", "dbname", "client_encoding", nullptr};
    const char *values[] = {"lernox-cloud", "10", conninfo.constData(), "UTF8", nullptr};
    m_conn = PQconnectdbParams(keys, values, 1);
    if (!m_conn)
        throw Error(QStringLiteral("Lernox Cloud could not reach its database: out of memory."), QByteArray());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString message = errorText(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw Unavailable(QStringLiteral("Lernox Cloud could not reach its database: %1").arg(message),
                          QByteArray("08001"));
    }
    PQsetNoticeProcessor(m_conn, ignoreNotice, nullptr);
}

Connection::~Connection()
{
    if (m_conn)
        PQfinish(m_conn);
}

bool Connection::isBroken() const
{
    return !m_conn || PQstatus(m_conn) != CONNECTION_OK;
}

bool Connection::inTransaction() const
{
    return m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

bool Connection::stillOpen()
{
    if (isBroken())
        return false;
    pollfd socket{PQsocket(m_conn), POLLIN, 0};
    // An idle connection has nothing to read unless the server ended it (or notified).
    if (::poll(&socket, 1, 0) <= 0)
        return true;
    return PQconsumeInput(m_conn) && !isBroken();
}

void Connection::fail(pg_result *result, const char *what)
{
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString message = errorText(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
    if (result)
        PQclear(result);
    const QString description =
        QStringLiteral("Lernox Cloud could not %1: %2")
            .arg(QLatin1String(what), message.isEmpty() ? errorText(PQerrorMessage(m_conn)) : message);
    if (isBroken() || unavailableState(state))
        throw Unavailable(description, state.isEmpty() ? QByteArray("08006") : state);
    throw Error(description, state);
}

Result Connection::exec(const char *sql, const Params &params, const char *what)
{
    const QByteArray key = QByteArray::fromRawData(sql, qsizetype(std::strlen(sql)));
    auto it = m_prepared.constFind(key);
    if (it == m_prepared.constEnd()) {
        const QByteArray name = "s" + QByteArray::number(m_prepared.size());
        pg_result *prepared = PQprepare(m_conn, name.constData(), sql, params.size(), nullptr);
        if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK)
            fail(prepared, what);
        PQclear(prepared);
        it = m_prepared.insert(QByteArray(sql), name);
    }
    pg_result *result =
        PQexecPrepared(m_conn, it->constData(), params.size(), params.values(), params.lengths(), params.formats(), 1);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(result, what);
    return Result(result);
}

void Connection::command(const char *sql, const char *what)
{
    pg_result *result = PQexec(m_conn, sql);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result, what);
    PQclear(result);
}

// ---- Transaction

Transaction::Transaction(Connection &connection) : m_connection(connection)
{
    m_connection.command("BEGIN", "start a write");
}

Transaction::~Transaction()
{
    if (!m_done && !m_connection.isBroken()) {
        if (pg_result *result = PQexec(m_connection.handle(), "ROLLBACK"))
            PQclear(result);
    }
}

void Transaction::commit()
{
    m_done = true; // a failed COMMIT has rolled back already
    m_connection.command("COMMIT", "save a write");
}

// ---- Pool

Pool::Pool(QByteArray conninfo, int maxConnections) :
    m_conninfo(std::move(conninfo)), m_max(std::max(1, maxConnections))
{}

Pool::~Pool() = default;

int Pool::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

Pool::Lease Pool::acquire(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const bool available = m_freed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [this] { return !m_idle.empty() || m_open < m_max; });
    if (!available)
        throw Unavailable(
            QStringLiteral("Lernox Cloud could not get a database connection: all %1 are busy.").arg(m_max),
            QByteArray("53300"));
    while (!m_idle.empty()) {
        std::unique_ptr<Connection> connection = std::move(m_idle.back());
        m_idle.pop_back();
        // After a restart of the server every idle connection is dead: found here, a
        // request gets a new one instead of an error.
        if (connection->stillOpen())
            return Lease(*this, std::move(connection));
        --m_open;
    }
    ++m_open;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<Connection>(m_conninfo));
    } catch (...) {
        lock.lock();
        --m_open;
        m_freed.notify_one();
        throw;
    }
}

void Pool::release(std::unique_ptr<Connection> connection)
{
    std::lock_guard lock(m_mutex);
    if (connection->isBroken() || connection->inTransaction()) {
        --m_open;
        connection.reset();
    } else {
        m_idle.push_back(std::move(connection));
    }
    m_freed.notify_one();
}

Pool::Lease::Lease(Pool &pool, std::unique_ptr<Connection> connection) :
    m_pool(&pool), m_connection(std::move(connection))
{}

Pool::Lease::~Lease()
{
    if (m_connection)
        m_pool->release(std::move(m_connection));
}

// ---- Listener

Listener::Listener(QByteArray conninfo, QList<QByteArray> channels, Notified notified, QObject *parent) :
    QObject(parent), m_conninfo(std::move(conninfo)), m_channels(std::move(channels)), m_notified(std::move(notified)),
    m_retry(new QTimer(this))
{
    m_retry->setInterval(1000);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &Listener::connectNow);
    connectNow();
    m_constructing = false;
}

Listener::~Listener() = default;

void Listener::connectNow()
{
    try {
        auto connection = std::make_unique<Connection>(m_conninfo);
        for (const QByteArray &channel : m_channels) {
            char *quoted = PQescapeIdentifier(connection->handle(), channel.constData(), size_t(channel.size()));
            const QByteArray sql = "LISTEN " + QByteArray(quoted);
            PQfreemem(quoted);
            connection->command(sql.constData(), "listen for changes");
        }
        m_connection = std::move(connection);
    } catch (const StoreError &error) {
        qWarning("change feed: %s; trying again", error.what());
        m_retry->start();
        return;
    }
    m_notifier = new QSocketNotifier(PQsocket(m_connection->handle()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::readNotifications);
    // Not from the constructor: its caller knows it starts now. Any later connection, the
    // first one included when it needed more tries, follows a time of changes unheard.
    if (!m_constructing) {
        qInfo("change feed: connected%s", m_wasConnected ? " again" : "");
        deliver({}, {});
    }
    m_wasConnected = true;
}

void Listener::dropConnection()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_connection.reset();
    m_retry->start();
}

void Listener::readNotifications()
{
    if (!m_connection)
        return;
    if (!PQconsumeInput(m_connection->handle()) || m_connection->isBroken()) {
        qWarning("change feed: lost the database connection: %s",
                 qPrintable(errorText(PQerrorMessage(m_connection->handle()))));
        dropConnection();
        deliver({}, {});
        return;
    }
    QList<std::pair<QByteArray, QByteArray>> notices;
    while (PGnotify *notice = PQnotifies(m_connection->handle())) {
        notices.append({QByteArray(notice->relname), QByteArray(notice->extra)});
        PQfreemem(notice);
    }
    for (const auto &[channel, payload] : notices)
        deliver(channel, payload);
}

void Listener::deliver(const QByteArray &channel, const QByteArray &payload)
{
    try {
        m_notified(channel, payload);
    } catch (const StoreError &error) {
        qWarning("change feed: %s", error.what());
    }
}

} // namespace cloud::pg
