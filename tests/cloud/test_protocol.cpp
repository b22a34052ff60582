// The cloud function protocol and the operations, over a transport that calls the fake
// Appwrite directly. The same cases run over real sockets in test_http.cpp.
#include "cloud/AppwriteService.h"
#include "support/Async.h"
#include "support/QtPrinters.h"
#include "FakeAppwrite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using test_support::runTask;

namespace {

// Each test gets a fake Appwrite whose function handler records every decoded input in received
// and answers with reply, a transport that hands requests straight to that fake, and a service
// whose session store lies in an empty temporary directory.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The lambda reads reply when it runs, not when it is set up, so a test may change reply
        // between calls and each call gets the value current at that moment.
        fake.function = [this](const QJsonObject &input) {
            received.append(input);
            return reply;
        };
        transport = std::make_shared<DirectTransport>(fake.handler());
        // Requests go to the fake through DirectTransport, so the URL matters only for the paths
        // the fake matches, such as /v1/functions/tavil-api/executions.
        service = std::make_unique<AppwriteService>(QUrl("http://127.0.0.1:1/v1"), "lernox", "tavil-api", transport,
                                                    std::make_shared<FileSessionStore>(dir.filePath("session")));
        // Construction starts a session restore; waiting for it to end keeps any requests it makes
        // from mixing with the ones a test counts or inspects.
        ASSERT_TRUE(test_support::waitFor([&] { return !service->isRestoringSession(); }));
    }

    QTemporaryDir dir;
    FakeAppwrite fake;
    std::pair<int, QByteArray> reply{200, "{}"};
    QList<QJsonObject> received;
    std::shared_ptr<DirectTransport> transport;
    std::unique_ptr<AppwriteService> service;
};

// A complete gradeAnswer reply; the cases below pair it with statuses on both sides of the 2xx
// range to show that the body alone does not decide success.
const QByteArray kGrade = R"({"correct":true,"feedback":"Right."})";

struct StatusCase {
    int status;
    QByteArray body;
    std::optional<QString> serverMessage; // nullopt: decoded as success
};

class StatusEdges : public ProtocolTest, public ::testing::WithParamInterface<StatusCase> {};

// Only statuses 200 to 299 are expected to decode. Any other status must raise a LernoxCloudError
// of kind Server whose description is the body's "error" member when that member is a JSON string,
// even an empty one, and otherwise the generic text; for example 400 with {"error":42} gives
// "Lernox Cloud request failed (HTTP 400)."
TEST_P(StatusEdges, SuccessOnlyFor2xx)
{
    const StatusCase &c = GetParam();
    reply = {c.status, c.body};
    if (!c.serverMessage) {
        const AnswerGrade grade = runTask(service->gradeAnswer("q1", "x=1", 12.5, 1));
        EXPECT_TRUE(grade.correct);
        EXPECT_EQ(grade.feedback, "Right.");
        return;
    }
    // FAIL() sits inside the try, so a call that wrongly returns ends the test with the status in
    // the message, while the expected throw skips it.
    try {
        runTask(service->gradeAnswer("q1", "x=1", 12.5, 1));
        FAIL() << "status " << c.status << " was taken as success";
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.kind(), LernoxCloudError::Kind::Server);
        EXPECT_EQ(error.description(), *c.serverMessage);
    }
}

// 199 and 300 fail even with a valid grade body; an HTML, empty or "message"-only body falls back
// to the generic text; a numeric or null "error" is ignored; status 0 still fails and uses its
// "error" string.
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusEdges,
    ::testing::Values(StatusCase{200, kGrade, std::nullopt}, StatusCase{299, kGrade, std::nullopt},
                      StatusCase{201, kGrade, std::nullopt},
                      StatusCase{199, kGrade, QString("Lernox Cloud request failed (HTTP 199).")},
                      StatusCase{300, kGrade, QString("Lernox Cloud request failed (HTTP 300).")},
                      StatusCase{199, R"({"error":"too early"})", QString("too early")},
                      StatusCase{300, R"({"error":"moved"})", QString("moved")},
                      StatusCase{400, R"({"error":""})", QString("")},
                      StatusCase{422, R"({"error":"That image is not a question.","code":7})",
                                 QString("That image is not a question.")},
                      StatusCase{503, "<html><body>Bad gateway</body></html>",
                                 QString("Lernox Cloud request failed (HTTP 503).")},
                      StatusCase{503, "", QString("Lernox Cloud request failed (HTTP 503).")},
                      StatusCase{503, R"({"message":"down"})", QString("Lernox Cloud request failed (HTTP 503).")},
                      StatusCase{400, R"({"error":42})", QString("Lernox Cloud request failed (HTTP 400).")},
                      StatusCase{500, R"({"error":null})", QString("Lernox Cloud request failed (HTTP 500).")},
                      StatusCase{0, R"({"error":"no status"})", QString("no status")}));

// The reply lacks "feedback", so the failure comes from decoding as CloudDecodingError rather than
// as a Server error, even though the status is 200.
TEST_F(ProtocolTest, MissingRequiredMemberThrowsTheDecoderError)
{
    reply = {200, R"({"correct":true})"};
    EXPECT_THROW(runTask(service->gradeAnswer("q1", "a", 1, 0)), CloudDecodingError);
}

TEST_F(ProtocolTest, SuccessWithoutJsonThrowsTheDecoderError)
{
    reply = {200, "OK"};
    EXPECT_THROW(runTask(service->gradeAnswer("q1", "a", 1, 0)), CloudDecodingError);
}

// The caller passes its own "action" member, yet the sent input carries the operation name, so the
// name replaces it; the other members pass through untouched.
TEST_F(ProtocolTest, ActionIsSetLast)
{
    reply = {200, kGrade};
    runTask(service->execute<AnswerGrade>("gradeAnswer", {{"action", "somethingElse"}, {"answer", "4"}}));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].value("action").toString(), "gradeAnswer");
    EXPECT_EQ(received[0].value("answer").toString(), "4");
}

TEST_F(ProtocolTest, NonFiniteNumberIsRefusedBeforeSending)
{
    // received staying empty shows the NaN is caught before anything reaches the function.
    EXPECT_THROW(runTask(service->gradeAnswer("q1", "a", std::nan(""), 0)), CloudEncodingError);
    EXPECT_TRUE(received.isEmpty());
}

// A cloud that cannot be reached is said in a student's words, its kind kept; other network
// failures keep theirs.
TEST_F(ProtocolTest, NetworkFailuresKeepTheirKindAndSayWhatFailed)
{
    using Kind = net::HttpError::Kind;
    // Each entry is the kind the transport raises, its own text, and the text the caller should
    // see: the three unreachable kinds swap their text for unreachableMessage, while Tls and
    // TooLarge keep theirs.
    const std::tuple<Kind, const char *, const char *> cases[] = {
        {Kind::ConnectionRefused, "The server at 127.0.0.1:8787 refused the connection.", unreachableMessage},
        {Kind::HostNotFound, "Could not find the server cloud.example.", unreachableMessage},
        {Kind::TimedOut, "The server at 127.0.0.1:8787 did not answer within 30 s.", unreachableMessage},
        {Kind::Tls, "The certificate is not trusted.", "The certificate is not trusted."},
        {Kind::TooLarge, "The answer is too large.", "The answer is too large."},
    };
    for (const auto &[kind, said, shown] : cases) {
        // failure is overwritten on every pass, so each case starts from its own error;
        // adminOverview is simply an operation that goes through the transport.
        transport->failure = net::HttpError(kind, QString::fromUtf8(said));
        try {
            runTask(service->adminOverview());
            // ADD_FAILURE rather than FAIL, so one wrongly passing case does not stop the
            // remaining cases from running.
            ADD_FAILURE() << said;
        } catch (const net::HttpError &error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(error.description(), QString::fromUtf8(shown));
        }
    }
}

// The fake serves a different function id, so the platform itself refuses with 404 "Not Found",
// and that arrives as an AppwriteError rather than as a LernoxCloudError.
TEST_F(ProtocolTest, PlatformRefusalIsTheLibraryError)
{
    fake.functionId = "other";
    try {
        runTask(service->adminOverview());
        FAIL();
    } catch (const AppwriteError &error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.description(), "Not Found");
    }
}

// The function runs as a synchronous execution: a POST to the executions path with "async" false
// and the input as JSON text in "body", which the fake parses back into the object checked last.
TEST_F(ProtocolTest, ExecutionIsSynchronousWithTheJsonText)
{
    reply = {200, R"({"embedding":[0.5,-1]})"};
    const QList<double> vector = runTask(service->embedding("slow algebra", "search_query"));
    EXPECT_EQ(vector, (QList<double>{0.5, -1}));
    const net::ServerRequest &request = fake.requests.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/functions/tavil-api/executions");
    const QJsonObject execution = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(execution.value("async"), QJsonValue(false));
    EXPECT_TRUE(execution.value("body").isString());
    EXPECT_EQ(received[0],
              (QJsonObject{{"action", "embedding"}, {"text", "slow algebra"}, {"inputType", "search_query"}}));
}

// Each operation must send exactly its own members: an empty query is still sent as "", an empty
// exclusion list is sent as an empty array rather than left out, and adminOverview sends only the
// action.
TEST_F(ProtocolTest, OperationsSendExactlyTheirMembers)
{
    reply = {200, R"({"questions":[]})"};
    EXPECT_TRUE(runTask(service->globalBank("", 40)).isEmpty());
    EXPECT_TRUE(runTask(service->globalQuiz("trig", 5, {})).isEmpty());
    runTask(service->globalQuiz("trig", 5, {"a", "b"}));
    // Each reply is set just before the call that needs it, since the fake answers every call with
    // whatever reply holds at that moment.
    reply = {
        200,
        R"({"userCount":0,"activeSubscriptions":0,"estimatedMonthlyRevenue":0,"availableBalance":0,"users":[],"moderation":[],"safety":[]})"};
    runTask(service->adminOverview());
    reply = {200, kGrade};
    runTask(service->gradeAnswer("g7", "42", 30.25, 2));

    ASSERT_EQ(received.size(), 5);
    EXPECT_EQ(received[0], (QJsonObject{{"action", "globalBank"}, {"query", ""}, {"count", 40}}));
    EXPECT_EQ(received[1],
              (QJsonObject{{"action", "globalQuiz"}, {"query", "trig"}, {"count", 5}, {"excludingIDs", QJsonArray()}}));
    EXPECT_EQ(received[2].value("excludingIDs"), QJsonValue(QJsonArray{"a", "b"}));
    EXPECT_EQ(received[3], (QJsonObject{{"action", "adminOverview"}}));
    EXPECT_EQ(received[4],
              (QJsonObject{{"action", "gradeAnswer"},
                           {"questionID", "g7"},
                           {"answer", "42"},
                           {"durationSeconds", 30.25},
                           {"trouble", 2}}));
}

// Besides the action, a submission carries image, note, context, source URL, trouble and duration;
// empty texts are sent as empty strings, not omitted, and the reply's embedding, id and bank flag
// are decoded.
TEST_F(ProtocolTest, SubmissionCarriesAllSixMembers)
{
    reply = {
        200,
        R"({"question":"q","topic":"t","subtopic":"s","difficulty":3,"tags":["x"],"embedding":[1,2],"globalQuestionID":"g1","alreadyInBank":true})"};
    // Binary bytes with an explicit length, so all ten go into the base64 that the sent input is
    // compared with.
    const QByteArray png("\x89PNG\r\n\x1a\n\xff\xfe", 10);
    const QuestionSubmission s = runTask(service->submitQuestion(png, "", "", "", 3, 75.5));
    EXPECT_EQ(s.globalQuestionID, "g1");
    EXPECT_TRUE(s.alreadyInBank);
    EXPECT_EQ(s.embedding, (QList<double>{1, 2}));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0],
              (QJsonObject{{"action", "submitQuestion"},
                           {"imageBase64", QString::fromLatin1(png.toBase64())},
                           {"note", ""},
                           {"context", ""},
                           {"sourceURL", ""},
                           {"trouble", 3},
                           {"durationSeconds", 75.5}}));
}

// With no image the call fails with a Server-kind error, and the fake's request count stays the
// same, so nothing was sent.
TEST_F(ProtocolTest, SubmissionWithoutImageSendsNothing)
{
    const qsizetype before = fake.requests.size();
    try {
        runTask(service->submitQuestion(std::nullopt, "n", "c", "u", 1, 3));
        FAIL();
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.kind(), LernoxCloudError::Kind::Server);
        EXPECT_EQ(error.description(), "A question image is required.");
    }
    EXPECT_EQ(fake.requests.size(), before);
}

struct ImageCase {
    const char *name;
    QByteArray body;
    std::optional<QByteArray> bytes; // nullopt: unreadable
};

class ImageReplies : public ProtocolTest, public ::testing::WithParamInterface<ImageCase> {};

// Only padded, unbroken, ASCII base64 is accepted; a missing padding, an embedded newline or a
// non-ASCII letter must give the InvalidResponse error with its fixed text instead of bytes.
TEST_P(ImageReplies, StrictBase64)
{
    reply = {200, GetParam().body};
    if (GetParam().bytes) {
        EXPECT_EQ(runTask(service->globalQuestionImage("g1")), *GetParam().bytes);
        EXPECT_EQ(received.last(), (QJsonObject{{"action", "globalQuestionImage"}, {"questionID", "g1"}}));
        return;
    }
    try {
        runTask(service->globalQuestionImage("g1"));
        FAIL() << GetParam().name;
    } catch (const LernoxCloudError &error) {
        EXPECT_EQ(error.kind(), LernoxCloudError::Kind::InvalidResponse);
        EXPECT_EQ(error.description(), "Lernox Cloud returned an unreadable response.");
    }
}

// Names are the case index because gtest parameter names allow only letters, digits and
// underscores, and names such as "line break" contain a space.
INSTANTIATE_TEST_SUITE_P(Bodies, ImageReplies,
                         ::testing::Values(ImageCase{"padded", R"({"imageBase64":"iVBORw=="})",
                                                     QByteArray("\x89PNG", 4)},
                                           ImageCase{"unpadded", R"({"imageBase64":"iVBORw"})", std::nullopt},
                                           ImageCase{"line break", R"({"imageBase64":"iVBO\nRw=="})", std::nullopt},
                                           ImageCase{"non-ASCII", R"({"imageBase64":"iVBORé=="})", std::nullopt}),
                         [](const auto &info) { return std::to_string(info.index); });

// A null imageBase64 is a wrong JSON type and therefore a decoding error, unlike the malformed
// base64 text in the cases above.
TEST_F(ProtocolTest, ImageOfTheWrongTypeIsTheDecoderError)
{
    reply = {200, R"({"imageBase64":null})"};
    EXPECT_THROW(runTask(service->globalQuestionImage("g1")), CloudDecodingError);
}

// ping sends only its action; a 401 with an "error" member comes back as LernoxCloudError, like
// the status cases above.
TEST_F(ProtocolTest, ProbeIsPing)
{
    reply = {200, R"({"ok":true})"};
    runTask(service->ping());
    EXPECT_EQ(received.last(), (QJsonObject{{"action", "ping"}}));
    reply = {401, R"({"error":"Sign in first."})"};
    EXPECT_THROW(runTask(service->ping()), LernoxCloudError);
}

} // namespace
