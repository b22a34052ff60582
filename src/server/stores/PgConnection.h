#pragma once

#include "CloudStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pg_conn;
struct pg_result;
class QSocketNotifier;
class QTimer;

// A thin layer over libpq: connections with prepared statements, results read in
// binary form, a pool shared by threads, and a listener for notifications.
namespace cloud::pg {

// SQLSTATE of a refused duplicate key.
inline constexpr char uniqueViolation[] = "23505";

class Error : public StoreError {
public:
    Error(const QString &description, QByteArray sqlState) : StoreError(description), m_sqlState(std::move(sqlState)) {}
    const QByteArray &sqlState() const { return m_sqlState; }

private:
    QByteArray m_sqlState;
};

// The database cannot be reached for now: the connection broke, the server is starting or
// stopping, or it takes no more connections. Worth trying again in a moment.
class Unavailable : public StoreUnavailableError {
public:
    Unavailable(const QString &description, QByteArray sqlState) :
        StoreUnavailableError(description), m_sqlState(std::move(sqlState))
    {}
    const QByteArray &sqlState() const { return m_sqlState; }

private:
    QByteArray m_sqlState;
};

// Statement parameters. Values travel as text (the server parses them by the column
// type), bytes as binary, so images and vectors are never escaped.
class Params {
public:
    Params() = default;
    Params &text(const QString &value);
    Params &latin1(const QByteArray &value);
    Params &integer(qint64 value);
    Params &real(double value);
    Params &boolean(bool value);
    Params &time(const QDateTime &value); // null when invalid
    Params &json(const QStringList &list);
    Params &bytes(const QByteArray &value);
    Params &null();

    int size() const { return int(m_values.size()); }
    const char *const *values() const;
    const int *lengths() const { return m_lengths.data(); }
    const int *formats() const { return m_formats.data(); }

private:
    Params &add(QByteArray value, int format, bool isNull = false);
    std::vector<QByteArray> m_values;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
    std::vector<bool> m_nulls;
    mutable std::vector<const char *> m_pointers;
};

// A result in binary form; getters check the column's type.
class Result {
public:
    Result() = default;
    explicit Result(pg_result *result);
    ~Result();
    Result(Result &&other) noexcept;
    Result &operator=(Result &&other) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    int rows() const;
    qint64 affected() const; // rows changed by INSERT/UPDATE/DELETE
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    QByteArray bytes(int row, int column) const; // bytea or text, raw
    qint64 integer(int row, int column) const;
    double real(int row, int column) const;
    bool boolean(int row, int column) const;
    QDateTime time(int row, int column) const;
    QStringList jsonList(int row, int column) const;

private:
    const char *value(int row, int column, int *length) const;
    pg_result *m_result = nullptr;
};

class Connection {
public:
    // Throws Error when the server cannot be reached or refuses.
    explicit Connection(const QByteArray &conninfo);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs one statement, prepared once per connection. what says what failed, for the error.
    Result exec(const char *sql, const Params &params, const char *what);
    // Plain text statements without parameters (DDL, BEGIN, COMMIT).
    void command(const char *sql, const char *what);

    bool isBroken() const;
    bool inTransaction() const;
    // False when the server has closed this idle connection (restarted, or ended it);
    // reads what is waiting on the socket without blocking.
    bool stillOpen();
    pg_conn *handle() const { return m_conn; }

private:
    [[noreturn]] void fail(pg_result *result, const char *what);
    pg_conn *m_conn = nullptr;
    QHash<QByteArray, QByteArray> m_prepared; // statement text -> name
};

// One transaction on a connection: rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    void commit();

private:
    Connection &m_connection;
    bool m_done = false;
};

// Connections shared by the threads that use the store. Connections open on first need;
// a broken one is dropped when handed back and replaced on the next need.
class Pool {
public:
    Pool(QByteArray conninfo, int maxConnections);
    ~Pool();

    class Lease {
    public:
        Lease(Pool &pool, std::unique_ptr<Connection> connection);
        ~Lease();
        Lease(Lease &&) = default;
        Connection *operator->() const { return m_connection.get(); }
        Connection &operator*() const { return *m_connection; }

    private:
        Pool *m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    // Waits up to timeoutMs for a free connection; throws Error.
    Lease acquire(int timeoutMs = 10000);
    int maxConnections() const { return m_max; }
    int openConnections() const;

private:
    void release(std::unique_ptr<Connection> connection);
    QByteArray m_conninfo;
    int m_max;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Connection>> m_idle;
    int m_open = 0;
};

// LISTEN on some channels with a connection of its own, watched by the event loop of
// the thread that creates it. A lost connection is re-established every second; the
// callback runs with an empty channel and payload when it is lost and again once it is
// back, since notifications may have been missed meanwhile.
class Listener : public QObject {
    Q_OBJECT
public:
    using Notified = std::function<void(const QByteArray &channel, const QByteArray &payload)>;
    Listener(QByteArray conninfo, QList<QByteArray> channels, Notified notified, QObject *parent = nullptr);
    ~Listener() override;
    bool isConnected() const { return m_connection != nullptr; }

private:
    void connectNow();
    void readNotifications();
    void dropConnection();
    void deliver(const QByteArray &channel, const QByteArray &payload);

    QByteArray m_conninfo;
    QList<QByteArray> m_channels;
    Notified m_notified;
    std::unique_ptr<Connection> m_connection;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_retry = nullptr;
    bool m_wasConnected = false;
    bool m_constructing = true;
};

// "postgresql://user:secret@host/db" with the password left out, for logs and messages.
QString redactedUrl(const QString &url);
bool isPostgresUrl(const QString &text);

} // namespace cloud::pg
