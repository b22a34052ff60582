// Requests a hostile signed-in student can send: none may stall others or slip past
// validation.
#include "support/WordEngines.h"
#include "server/CloudLog.h"
#include "ServerTestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <condition_variable>
#include <mutex>

using namespace servertest;

namespace {

// Grades nothing until released: stands for grading that keeps every worker busy.
class BlockingGrader : public engines::AnswerGrader {
public:
    // Counts the call as entered and wakes any waiter before blocking, so the test can see how
    // many workers are held. Every call then waits on the same flag and, once released, returns
    // the same incorrect verdict.
    engines::Grade grade(const QString &, const QString &, const QString &) const override
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        // The predicate form checks the flag again after each wake-up, so a spurious wake-up does
        // not end the wait, and a release that came before this call lets it pass at once.
        m_changed.wait(lock, [this] { return m_released; });
        return {false, QStringLiteral("Not quite: the expected answer is 42.")};
    }
    // Read under the mutex because grading threads raise the count at the same time; the test
    // polls it until it reaches the worker count.
    int entered() const
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    // Sets the flag under the mutex the waiters hold before waking them, so no waiter can check
    // the flag and then miss the notification. Calling it twice does no harm.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    // Mutable because the const grade() must lock, count and wait; m_released is written only by
    // the non-const release().
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable int m_entered = 0;
    bool m_released = false;
};

// Files one question straight into the store. Its 384-long embedding is zero except for the first
// value, so its length is 1. The image hash comes from the new id, so each call gets its own hash.
// Returns the id the store reports, which grading requests must name.
QString fileQuestion(CloudFixture &cloud, const QString &answer)
{
    cloud::BankQuestionRow row;
    row.id = cloud::uniqueId(cloud.now);
    row.question = QStringLiteral("What is 6 times 7?");
    row.topic = QStringLiteral("Arithmetic");
    row.subtopic = QStringLiteral("Multiplication");
    row.difficulty = 1;
    row.embedding = QList<float>(384, 0.0f);
    row.embedding[0] = 1.0f;
    row.referenceAnswer = answer;
    row.imageSha256 = cloud::sha256Hex(row.id.toUtf8());
    row.createdAt = cloud.now;
    return cloud.store->fileQuestion(row, pngImage(7)).id;
}

// Builds the inner action object of a gradeAnswer request; only the question id and the answer
// vary between the tests.
QJsonObject grading(const QString &questionId, const QString &answer)
{
    return {{"action", "gradeAnswer"},
            {"questionID", questionId},
            {"answer", answer},
            {"durationSeconds", 12},
            {"trouble", 1}};
}

// Wraps an action the way a client calls the function: the action is serialized to JSON and sent
// as a string under "body", with "async" false, from a loopback peer and with the session's
// headers.
net::ServerRequest executionRequest(const QByteArray &token, const QJsonObject &action)
{
    net::ServerRequest request;
    request.method = "POST";
    request.target = request.path = "/v1/functions/tavil-api/executions";
    request.headers = CloudFixture::sessionHeaders(token);
    request.body = toJson({{"body", QString::fromUtf8(toJson(action))}, {"async", false}});
    request.peer = QHostAddress(QStringLiteral("127.0.0.1"));
    return request;
}

TEST(HostileRequests, SignInDoesNotWaitBehindGradingThatOccupiesEveryWorker)
{
    cloud::CloudEngines engines = cloud::wordEngines();
    auto grader = std::make_shared<BlockingGrader>();
    engines.grader = grader;
    CloudFixture cloud(engines);
    const QByteArray token = cloud.user("student@example.com");
    ASSERT_FALSE(token.isEmpty());
    const QString questionId = fileQuestion(cloud, QStringLiteral("42"));

    // Starts one grading per worker thread. Once all have entered the blocking grader, no worker
    // is free, and that is the state the sign-in must not queue behind.
    const int workers = cloud.function->workers().maxThreadCount();
    std::vector<QCoro::Task<net::HttpResponse>> gradings;
    for (int i = 0; i < workers; ++i)
        gradings.push_back(cloud.api->handle(executionRequest(token, grading(questionId, QStringLiteral("41")))));
    // Waiting until every grader is inside grade() makes sure the pool is full before the sign-in
    // starts; without it the sign-in could pass only because a worker was still idle.
    ASSERT_TRUE(waitFor([&] { return grader->entered() >= workers; }));

    // Should hashing share the graders' threads, this safety valve is what ends the wait.
    bool releasedByTimer = false;
    // After 20 s the timer frees the graders. If the sign-in finishes only after that,
    // releasedByTimer is true and the check below fails, rather than the test hanging.
    QTimer::singleShot(20000, [&] {
        releasedByTimer = true;
        grader->release();
    });
    const net::HttpResponse signIn = cloud.signIn("student@example.com");
    EXPECT_EQ(signIn.status, 201);
    EXPECT_FALSE(releasedByTimer) << "the sign-in waited for the graders";
    // Released here too when the test passes, so the held gradings can finish and each execution
    // answers 201.
    grader->release();
    for (auto &task : gradings)
        EXPECT_EQ(runTask(std::move(task)).status, 201);
}

TEST(HostileRequests, OverlongAnswersAreRefusedBeforeGrading)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("student@example.com");
    const QString questionId = fileQuestion(cloud, QStringLiteral("42"));

    // One character over maxAnswerLength is refused with 400. The attempt count of 0 below shows
    // the refusal came before any grading or recorded attempt.
    const auto [status, body] =
        cloud.action(token, grading(questionId, QString(engines::maxAnswerLength + 1, QLatin1Char('('))));
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body.value("error").toString(),
              QStringLiteral("The answer is too long to check: it can have at most 1000 characters."));
    EXPECT_EQ(cloud.store->bankQuestion(questionId)->attempts.attemptCount, 0);

    // maxAnswerLength spaces plus "42" is two over the limit and is refused even though trimming
    // would leave two characters, so the length is checked on the text as sent.
    const auto [paddedStatus, padded] =
        cloud.action(token, grading(questionId, QString(engines::maxAnswerLength, ' ') + "42"));
    EXPECT_EQ(paddedStatus, 400);
    // A few surrounding spaces are accepted, and the answer still grades correct against the
    // reference "42".
    const auto [shortStatus, shortVerdict] = cloud.action(token, grading(questionId, QStringLiteral(" 42 ")));
    EXPECT_EQ(shortStatus, 200);
    EXPECT_TRUE(shortVerdict.value("correct").toBool());
}

// One refused sign-up. label names the generated test; userId, email and name are sent exactly as
// given.
struct AccountInput {
    const char *label;
    QString userId;
    QString email;
    QString name;
    const char *param; // the refused parameter
};

class HostileSignUp : public ::testing::TestWithParam<AccountInput> {};

// A trailing newline or control character must not make a second account that
// looks like an existing one, nor put control characters into names.
TEST_P(HostileSignUp, IsRefused)
{
    CloudFixture cloud;
    ASSERT_EQ(cloud.createAccount("ada@example.com").status, 201);
    const AccountInput &input = GetParam();
    const auto response = cloud.call(
        "POST", "/v1/account",
        toJson(
            {{"userId", input.userId}, {"email", input.email}, {"password", "correct horse"}, {"name", input.name}}));
    // The body is printed on failure to show which parameter the server objected to.
    EXPECT_EQ(response.status, 400) << response.body.constData();
    // The message must name the refused parameter, so each case also proves which field's check
    // caught it.
    EXPECT_TRUE(parse(response.body)
                    .value("message")
                    .toString()
                    .startsWith(QStringLiteral("Invalid `%1` param").arg(QString::fromUtf8(input.param))))
        << response.body.constData();
    // Still only the first account: no refused request may create a user.
    EXPECT_EQ(cloud.store->userCount(), 1);
}

// The cases cover CR, LF, CRLF, an inner newline and NUL in emails, a newline in a custom user id,
// and C0, escape, DEL, C1 and line-separator characters in names. Each test is named by its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSignUp,
    ::testing::Values(
        AccountInput{"email_trailing_newline", "unique()", "ada@example.com\n", "Ada", "email"},
        AccountInput{"email_trailing_carriage_return", "unique()", "ada@example.com\r", "Ada", "email"},
        AccountInput{"email_trailing_crlf", "unique()", "ada@example.com\r\n", "Ada", "email"},
        AccountInput{"email_inner_newline", "unique()", "ada@exam\nple.com", "Ada", "email"},
        AccountInput{"email_nul", "unique()", QStringLiteral("ada@example.com") + QChar(0), "Ada", "email"},
        AccountInput{"user_id_trailing_newline", "ada\n", "ada2@example.com", "Ada", "userId"},
        AccountInput{"name_newline", "unique()", "ada2@example.com", "Ada\nAdmin", "name"},
        AccountInput{"name_escape", "unique()", "ada2@example.com", "\x1b[31mAda", "name"},
        AccountInput{"name_delete", "unique()", "ada2@example.com", "Ada\x7f", "name"},
        AccountInput{"name_c1_control", "unique()", "ada2@example.com", QStringLiteral("Ada") + QChar(0x85), "name"},
        AccountInput{"name_line_separator", "unique()", "ada2@example.com", QStringLiteral("Ada") + QChar(0x2028),
                     "name"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(HostileRequests, SignInRefusesEmailsWithControlCharacters)
{
    CloudFixture cloud;
    ASSERT_EQ(cloud.createAccount("ada@example.com").status, 201);
    // A trailing newline is refused at sign-in too, while the exact email still signs in.
    EXPECT_EQ(cloud.signIn("ada@example.com\n").status, 400);
    EXPECT_EQ(cloud.signIn("ada@example.com").status, 201);
    // Names in other scripts stay welcome.
    EXPECT_EQ(
        cloud.createAccount("zoe@example.com", QStringLiteral("correct horse"), QStringLiteral("Zoë Åberg 李")).status,
        201);
}

TEST(HostileRequests, ValidationPatternsEndAtTheEndOfTheText)
{
    EXPECT_TRUE(cloud::isValidEmail("ada@example.com"));
    EXPECT_TRUE(cloud::isValidCustomId("ada"));
    EXPECT_TRUE(cloud::isValidLabel("admin"));
    EXPECT_TRUE(cloud::isValidName(QStringLiteral("Ada Lovelace")));
    // Every tail, a plain space included, must fail all three patterns, so a match may not stop
    // before a final newline or any trailing whitespace.
    for (const char *tail : {"\n", "\r\n", "\r", "\t", " "}) {
        SCOPED_TRACE(tail);
        EXPECT_FALSE(cloud::isValidEmail(QStringLiteral("ada@example.com") + tail));
        EXPECT_FALSE(cloud::isValidCustomId(QStringLiteral("ada") + tail));
        EXPECT_FALSE(cloud::isValidLabel(QStringLiteral("admin") + tail));
    }
    EXPECT_FALSE(cloud::isValidName(QStringLiteral("Ada\n")));
    // A name of 129 characters is refused on length alone, with no control character in it.
    EXPECT_FALSE(cloud::isValidName(QString(129, QLatin1Char('a'))));
}

// Session and account lookups are kept between requests only while nothing changed:
// another process ending a session or relabelling an account is seen at once.
TEST(HostileRequests, KeptLookupsFollowChangesFromOtherConnections)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    // Called twice so that the second call is answered from the kept session and account lookups.
    const auto account = [&] { return cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(token)); };
    ASSERT_EQ(account().status, 200);
    ASSERT_EQ(account().status, 200);

    const auto other = cloud.openStore(); // on SQLite, or PostgreSQL for the "pg." run
    // SQLite sees another connection's commit on the next request; an instance on PostgreSQL
    // hears of it a moment later, when the change is announced.
    const auto seen = [&](const auto &check) { return cloud.databaseUrl.isEmpty() ? check() : waitFor(check, 10000); };
    // The label is set through the second connection, so the serving store's kept account is stale
    // until it notices the change.
    const QString userId = other->userByEmail("ada@example.com")->id;
    other->setLabels(userId, {"admin"}, cloud.now);
    EXPECT_TRUE(seen([&] { return parse(account().body).value("labels").toArray() == QJsonArray{"admin"}; }));

    // The token is base64 JSON carrying the session secret. The session is found by the SHA-256
    // hex of that secret, and deleting it through the other connection must turn the next request
    // into a 401.
    const QByteArray secret = parse(QByteArray::fromBase64(token)).value("secret").toString().toUtf8();
    other->deleteSession(other->session(userId, cloud::sha256Hex(secret))->id);
    EXPECT_TRUE(seen([&] { return account().status == 401; }));
}

// The execution answer is written by hand: it must be the JSON the generic writer gives.
TEST(HostileRequests, ExecutionJsonIsWrittenExactlyAsTheJsonWriterWould)
{
    CloudFixture cloud;
    const QByteArray token = cloud.user("ada@example.com");
    for (const QString &path :
         {QStringLiteral("/"), QStringLiteral("/a/b?c=\"d\"&e=\\f"), QStringLiteral("tab\tnew\nline\r\x01\x1f\x7f"),
          QStringLiteral("Zoë 李 😀 \u2028"), QStringLiteral("</script>")}) {
        SCOPED_TRACE(path.toStdString());
        // The path is also sent as a header value, so both requestPath and requestHeaders carry
        // the awkward text.
        const QByteArray body = toJson({{"body", "{\"action\":\"ping\"}"},
                                        {"path", path},
                                        {"headers", QJsonObject{{"content-type", path}, {"x-other", "y"}}}});
        const net::HttpResponse response =
            cloud.call("POST", "/v1/functions/tavil-api/executions", body, CloudFixture::sessionHeaders(token));
        ASSERT_EQ(response.status, 201);
        const QJsonObject execution = parse(response.body);
        EXPECT_EQ(execution.value("requestPath").toString(), path);
        EXPECT_EQ(execution.value("requestHeaders").toArray().at(0).toObject().value("value").toString(), path);
        // The answer must equal phpJson of its parsed form byte for byte, so the hand-written
        // output has to escape control characters, quotes, backslashes and non-ASCII text exactly
        // as that writer does.
        EXPECT_EQ(response.body, cloud::phpJson(execution));
    }
    // A function's answer goes in as a string escaped from its bytes: text beyond ASCII,
    // slashes and escapes included.
    cloud::BankQuestionRow row;
    row.id = QStringLiteral("q1");
    // Quotes, backslashes, non-ASCII letters, a character outside the Basic Multilingual Plane and
    // U+2028 all have to pass through the function's answer string.
    row.question = QStringLiteral("Zoë's 李 equation 😀 \u2028 x/2 = \"3\" \\ </script>");
    row.topic = QStringLiteral("Álgebra");
    row.subtopic = QStringLiteral("tab\there");
    row.tags = {QStringLiteral("a/b")};
    row.embedding = cloud::HashedWordEmbedder().embed(row.question, QStringLiteral("search_document"));
    row.imageSha256 = "h1";
    row.createdAt = cloud.now;
    cloud.store->fileQuestion(row, "png");
    if (!cloud.databaseUrl.isEmpty()) { // announced, then read by the function
        // On PostgreSQL the filed row reaches the function's index only once it is announced, so
        // without this wait the search could miss it.
        ASSERT_TRUE(waitFor([&] { return cloud.function->index().size() == 1; }, 10000));
    }
    const QByteArray search =
        toJson({{"body", QString::fromUtf8(toJson({{"action", "globalBank"}, {"query", "equation"}, {"count", 5}}))}});
    const net::HttpResponse response =
        cloud.call("POST", "/v1/functions/tavil-api/executions", search, CloudFixture::sessionHeaders(token));
    ASSERT_EQ(response.status, 201);
    const QJsonObject execution = parse(response.body);
    EXPECT_EQ(response.body, cloud::phpJson(execution));
    // responseBody is itself JSON held in a string; parsing it back must give the question text
    // exactly as filed.
    const QJsonArray found = parse(execution.value("responseBody").toString().toUtf8()).value("questions").toArray();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.at(0).toObject().value("question").toString(), row.question);
}

TEST(HostileRequests, LogTextEscapesControlCharacters)
{
    const struct {
        QString text;
        QString logged;
    } cases[] = {
        {QStringLiteral("GET /v1/account 200"), QStringLiteral("GET /v1/account 200")},
        {QStringLiteral("/v1/x\n2026-01-01 forged line"), QStringLiteral("/v1/x\\n2026-01-01 forged line")},
        {QStringLiteral("/v1/\r\t"), QStringLiteral("/v1/\\r\\t")},
        {QStringLiteral("/v1/\x1b[2J"), QStringLiteral("/v1/\\x1b[2J")},
        {QStringLiteral("a") + QChar(0) + QChar(0x7f) + QChar(0x9b), QStringLiteral("a\\x00\\x7f\\x9b")},
        {QStringLiteral("a") + QChar(0x2028) + QChar(0x202e), QStringLiteral("a\\u{2028}\\u{202e}")},
        {QStringLiteral("C:\\x1b"), QStringLiteral("C:\\\\x1b")},
        {QStringLiteral("Zoë 李 😀"), QStringLiteral("Zoë 李 😀")},
    };
    // Each control character becomes a visible escape, so a logged value can neither start a new
    // log line nor move the terminal. A literal backslash is doubled, so the text C:\x1b cannot be
    // read back as an escaped control character. Printable non-ASCII text is kept as it is.
    for (const auto &c : cases)
        EXPECT_EQ(cloud::escapeControlCharacters(c.text), c.logged) << c.text.toStdString();
}

} // namespace
