#pragma once

// The PostgreSQL server of the tests: one named by LERNOX_TEST_DATABASE, the one
// scripts/test-postgres.sh started for this ctest run (the "postgres" fixture writes its
// address to the state file), or else one this process starts and stops itself.
// Each test gets a schema of its own, so tests running side by side never meet.

#include "server/stores/PgConnection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdlib>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

#ifndef LERNOX_SOURCE_DIR
#error "LERNOX_SOURCE_DIR must name the source tree (for scripts/test-postgres.sh)"
#endif

namespace servertest {

struct TestDatabase {
    QString url;          // empty when there is none
    QString absentReason; // why, then
};

namespace detail {

inline QHash<QString, QString> readState(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QString value = QString::fromUtf8(line.mid(eq + 1));
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        values.insert(QString::fromUtf8(line.left(eq)), value);
    }
    return values;
}

// A server this process started because nobody gave one; stopped by pid at exit.
struct OwnServer {
    QTemporaryDir dir;
    QString state;
    ~OwnServer()
    {
        if (!state.isEmpty())
            std::system(QStringLiteral("bash '%1/scripts/test-postgres.sh' stop '%2'")
                            .arg(QStringLiteral(LERNOX_SOURCE_DIR), state)
                            .toLocal8Bit()
                            .constData());
    }
};

inline TestDatabase fromState(const QString &statePath)
{
    const QHash<QString, QString> state = readState(statePath);
    if (state.contains(QStringLiteral("PG_ABSENT")))
        return {{}, state.value(QStringLiteral("PG_ABSENT"))};
    const QString url = state.value(QStringLiteral("LERNOX_TEST_DATABASE"));
    if (url.isEmpty())
        return {{}, QStringLiteral("The test PostgreSQL did not start (see %1).").arg(statePath)};
    return {url, {}};
}

} // namespace detail

inline const TestDatabase &testDatabase()
{
    static const TestDatabase database = [] {
        if (const QString url = qEnvironmentVariable("LERNOX_TEST_DATABASE"); !url.isEmpty())
            return TestDatabase{url, {}};
        QString state = qEnvironmentVariable("LERNOX_TEST_POSTGRES_STATE");
#ifdef LERNOX_PG_STATE_FILE
        if (state.isEmpty())
            state = QStringLiteral(LERNOX_PG_STATE_FILE);
#endif
        if (!state.isEmpty() && QFile::exists(state)) {
            // A state file left by an interrupted run names a server that is gone.
            const QHash<QString, QString> values = detail::readState(state);
            const qint64 pid = values.value(QStringLiteral("PG_PID")).toLongLong();
            if (values.contains(QStringLiteral("PG_ABSENT")) || (pid > 0 && ::kill(pid_t(pid), 0) == 0))
                return detail::fromState(state);
        }
        static detail::OwnServer own;
        own.state = own.dir.filePath(QStringLiteral("state"));
        const int code = std::system(QStringLiteral("bash '%1/scripts/test-postgres.sh' start '%2'")
                                         .arg(QStringLiteral(LERNOX_SOURCE_DIR), own.state)
                                         .toLocal8Bit()
                                         .constData());
        if (code != 0)
            return TestDatabase{{}, QStringLiteral("scripts/test-postgres.sh could not start PostgreSQL.")};
        return detail::fromState(own.state);
    }();
    return database;
}

// Skips the calling test only when there are no PostgreSQL server binaries; any other
// reason for a missing server fails it.
#define LERNOX_REQUIRE_POSTGRES()                                                                                      \
    do {                                                                                                               \
        const auto &database_ = ::servertest::testDatabase();                                                          \
        if (database_.url.isEmpty()) {                                                                                 \
            if (database_.absentReason.contains(QLatin1String("binaries")))                                            \
                GTEST_SKIP() << database_.absentReason.toStdString();                                                  \
            FAIL() << database_.absentReason.toStdString();                                                            \
        }                                                                                                              \
    } while (false)

// An address for a new empty schema: everything the store creates goes there.
inline QString freshSchemaUrl()
{
    const QString base = testDatabase().url;
    const QString schema = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
    cloud::pg::Connection admin(base.toUtf8());
    admin.command(QStringLiteral("CREATE SCHEMA %1").arg(schema).toUtf8().constData(), "create a test schema");
    return base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
        QStringLiteral("options=-csearch_path%3D") + schema;
}

// An address for a new empty database: notices (LISTEN/NOTIFY) go to every listener of a
// database whatever its schema, so a test that counts them needs a database of its own.
inline QString freshDatabaseUrl()
{
    const QString base = testDatabase().url;
    const QString name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
    cloud::pg::Connection admin(base.toUtf8());
    admin.command(QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData(), "create a test database");
    // postgresql://user@host/name?options: the path is the database name.
    const qsizetype path = base.indexOf(QLatin1Char('/'), base.indexOf(QLatin1String("://")) + 3);
    const qsizetype query = base.indexOf(QLatin1Char('?'), path);
    return base.left(path + 1) + name + (query < 0 ? QString() : base.mid(query));
}

// Runs one query on url and gives every row as one text (tests look inside tables).
inline QStringList rowsAsText(const QString &url, const char *sql)
{
    cloud::pg::Connection connection(url.toUtf8());
    const cloud::pg::Result result = connection.exec(sql, cloud::pg::Params(), "inspect a table");
    QStringList rows;
    for (int i = 0; i < result.rows(); ++i)
        rows << result.text(i, 0);
    return rows;
}

} // namespace servertest
