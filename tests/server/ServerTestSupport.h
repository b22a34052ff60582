/*
 * Builds the in-process server stack that the tests drive. CloudFixture opens a SQLite store in a
 * temporary folder, or a PostgreSQL store in a new schema when testsUsePostgres() is true. It then
 * builds the function and the API on that store, with a clock that reads the fixture's own now
 * field. Tests reach the API through call(), which turns a path, headers and body into a server
 * request and runs the handler; the helpers built on it sign up, sign in, carry the session token
 * and unwrap executions. A global test environment skips or fails every test up front when
 * PostgreSQL is chosen but has no server.
 */
#pragma once

#include "support/Async.h"
#include "support/WordEngines.h"
#include "server/api/AppwriteApi.h"
#include "server/api/AppwriteFormat.h"
#include "server/stores/PostgresCloudStore.h"
#include "PostgresTestSupport.h"
#include "server/stores/SqliteCloudStore.h"
#include "server/function/TavilFunction.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace servertest {

using test_support::runTask;
using test_support::waitFor;

// --store=postgresql (or LERNOX_TEST_STORE=postgresql) runs the same tests on a PostgreSQL
// store; ctest registers them a second time that way, named "pg.…".
inline bool testsUsePostgres()
{
    return qEnvironmentVariable("LERNOX_TEST_STORE") == QLatin1String("postgresql") ||
        QCoreApplication::arguments().contains(QStringLiteral("--store=postgresql"));
}

// With PostgreSQL selected but no server binaries, every test skips with the reason.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Checked once in a global SetUp, so the skip or failure comes before any test runs; with
        // SQLite nothing is checked.
        if (testsUsePostgres())
            LERNOX_REQUIRE_POSTGRES();
    }
};
// An inline variable has one instance across all files that include this header, so the
// environment is registered once, during static initialization and before the tests run.
inline ::testing::Environment *const storeEnvironment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

inline QJsonObject parse(const QByteArray &json)
{
    // Anything that is not a JSON object, such as an empty or broken body, gives an empty object,
    // so error checks on it see missing fields.
    return QJsonDocument::fromJson(json).object();
}

inline QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A PNG whose pixels depend on seed, so different seeds give different images.
inline QByteArray pngImage(int seed, QSize size = QSize(240, 90))
{
    QImage image(size, QImage::Format_RGB32);
    // The top byte sets full alpha and the seed product fills the colour bits. The unsigned
    // multiplication wraps, so any seed gives a valid colour.
    image.fill(QColor::fromRgb(QRgb(0xff000000u | quint32(seed * 2654435761u))));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Saving into the QBuffer writes the PNG bytes straight into png.
    image.save(&buffer, "PNG");
    return png;
}

// One server stack on a temporary data folder (or a schema of the test PostgreSQL), with
// a clock the test moves.
struct CloudFixture {
    QTemporaryDir dir;
    QString databaseUrl; // set when the store is PostgreSQL
    // Tests move this field. The clock lambda reads it on every call, so a change applies from the
    // next request.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 15, 0), Qt::UTC);
    // Declared before function and api, which are built on *store. Members are destroyed in
    // reverse order of declaration, so api and function go first.
    std::unique_ptr<cloud::CloudStore> store;
    std::unique_ptr<cloud::TavilFunction> function;
    std::unique_ptr<cloud::AppwriteApi> api;

    explicit CloudFixture(cloud::CloudEngines engines = cloud::wordEngines())
    {
        // The schema must exist before openStore, because the PostgreSQL store connects with this
        // URL.
        if (testsUsePostgres())
            databaseUrl = freshSchemaUrl();
        store = openStore();
        // Captures this, so function and api always see the current value of now.
        const cloud::Clock clock = [this] { return now; };
        function = std::make_unique<cloud::TavilFunction>(*store, engines, clock);
        // The minimal hashing cost keeps account creation fast in tests.
        api = std::make_unique<cloud::AppwriteApi>(*store, *function,
                                                   cloud::PasswordHasher(cloud::PasswordHasher::minimalCost()), clock);
    }

    // Another store on the same data, as a second process would open it.
    std::unique_ptr<cloud::CloudStore> openStore() const
    {
        // Each call opens a separate store on the same schema or folder, so a test can check what
        // a reopen sees.
        if (!databaseUrl.isEmpty())
            return std::make_unique<cloud::PostgresCloudStore>(databaseUrl);
        return std::make_unique<cloud::SqliteCloudStore>(dir.path());
    }

    // What the payment side writes.
    void setPlan(const QString &id, const QString &userId, double monthlyPrice, bool active)
    {
        // Plans and settings are written through methods of the concrete store types. The
        // reference dynamic_cast throws std::bad_cast if the store is of neither type.
        if (auto *postgres = dynamic_cast<cloud::PostgresCloudStore *>(store.get()))
            postgres->upsertPlan(id, userId, monthlyPrice, active);
        else
            dynamic_cast<cloud::SqliteCloudStore &>(*store).upsertPlan(id, userId, monthlyPrice, active);
    }
    void setSetting(const QString &key, const QString &value)
    {
        if (auto *postgres = dynamic_cast<cloud::PostgresCloudStore *>(store.get()))
            postgres->setSetting(key, value);
        else
            dynamic_cast<cloud::SqliteCloudStore &>(*store).setSetting(key, value);
    }

    // Every stored value of a table, as text, straight from the database.
    QStringList storedValues(const QString &table) const
    {
        QStringList values;
        if (!databaseUrl.isEmpty()) {
            // row_to_json turns each row into one JSON text, so PostgreSQL gives one entry per
            // row, while SQLite below gives one per column.
            const QByteArray sql = "SELECT row_to_json(t)::text FROM " + table.toLatin1() + " t";
            return rowsAsText(databaseUrl, sql.constData());
        }
        {
            // A separately named connection, apart from the store's own. The inner block destroys
            // db and q before removeDatabase runs, because removeDatabase expects no handles left
            // open.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
            db.setDatabaseName(cloud::SqliteCloudStore::databasePath(dir.path()));
            // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
            // returns a value; a failed open or query leaves values empty.
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec("SELECT * FROM " + table));
            while (q.next())
                for (int c = 0; c < q.record().count(); ++c)
                    values << q.value(c).toString();
        }
        QSqlDatabase::removeDatabase("inspect");
        return values;
    }

    net::HttpResponse call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                           net::Headers headers = {{"X-Appwrite-Project", "lernox"}},
                           QHostAddress peer = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        net::ServerRequest request;
        request.method = method;
        request.target = path;
        // The query is split off for routing while target keeps the whole path; e.g.
        // "/v1/account?project=lernox" gives path "/v1/account" and query "project=lernox".
        const qsizetype q = path.indexOf('?');
        request.path = q < 0 ? path : path.left(q);
        request.query = q < 0 ? QByteArray() : path.mid(q + 1);
        // The default headers name the project. A test that passes its own list, possibly empty,
        // replaces them entirely.
        request.headers = headers;
        // Content-Type is added only for a non-empty body.
        if (!body.isEmpty())
            request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = body;
        request.peer = peer;
        // api->handle is run through runTask, so call gives back a finished response.
        return runTask(api->handle(request));
    }

    net::HttpResponse createAccount(const QString &email, const QString &password = QStringLiteral("correct horse"),
                                    const QString &name = QStringLiteral("Ada"),
                                    QHostAddress peer = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        // The userId "unique()" lets the server choose the id; the tests expect 20 lowercase hex
        // digits.
        return call("POST", "/v1/account",
                    toJson({{"userId", "unique()"}, {"email", email}, {"password", password}, {"name", name}}),
                    {{"X-Appwrite-Project", "lernox"}}, peer);
    }

    net::HttpResponse signIn(const QString &email, const QString &password = QStringLiteral("correct horse"))
    {
        return call("POST", "/v1/account/sessions/email", toJson({{"email", email}, {"password", password}}));
    }

    // The raw token from the fallback-cookie header of a sign-in answer.
    static QByteArray tokenOf(const net::HttpResponse &signIn)
    {
        // The header is a JSON object whose a_session_lernox member is the token. The token comes
        // out empty when sign-in failed and the header is missing.
        return parse(signIn.header("X-Fallback-Cookies")).value("a_session_lernox").toString().toUtf8();
    }

    static net::Headers sessionHeaders(const QByteArray &token)
    {
        // The JSON is built by pasting strings together. A base64 token has no quote or backslash,
        // so the result is still valid JSON.
        return {{"X-Appwrite-Project", "lernox"}, {"X-Fallback-Cookies", "{\"a_session_lernox\":\"" + token + "\"}"}};
    }

    // Signs up and in; returns the session token.
    QByteArray user(const QString &email)
    {
        // The sign-up answer is ignored; if sign-up fails, sign-in fails too and the token is
        // empty.
        createAccount(email);
        return tokenOf(signIn(email));
    }

    net::HttpResponse execute(const QByteArray &token, const QJsonObject &request)
    {
        // The request is encoded twice: its JSON goes as a string in the execution's body field,
        // and async false asks for the function's answer within the same response.
        const QByteArray body = toJson({{"body", QString::fromUtf8(toJson(request))}, {"async", false}});
        return call("POST", "/v1/functions/tavil-api/executions", body, sessionHeaders(token));
    }

    // The function's own answer inside an execution: status and parsed body.
    std::pair<int, QJsonObject> action(const QByteArray &token, const QJsonObject &request)
    {
        const net::HttpResponse response = execute(token, request);
        // Creating an execution gives 201 even when the function fails; the function's own status
        // is inside the body.
        EXPECT_EQ(response.status, 201) << response.body.constData();
        const QJsonObject execution = parse(response.body);
        return {execution.value("responseStatusCode").toInt(),
                parse(execution.value("responseBody").toString().toUtf8())};
    }
};

} // namespace servertest
