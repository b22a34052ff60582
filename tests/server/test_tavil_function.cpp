// The tavil-api actions, through real executions on a real SQLite store.
#include "ServerTestSupport.h"

#include "support/WordEngines.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QSqlRecord>
#include <zlib.h>

using namespace servertest;

namespace {

// Refuses images whose note asks for it; otherwise the simple analyzer.
class ModeratingAnalyzer : public engines::QuestionAnalyzer {
public:
    // The keyword analyzer is built on the given embedder and does all the real analysis.
    explicit ModeratingAnalyzer(const engines::TextEmbedder &embedder) : m_inner(embedder) {}
    // A note of exactly "refuse" throws before any analysis is done. Every other note is analysed
    // by the keyword analyzer, and only "solve 2+2" then gets the reference answer "4". Any other
    // note clears referenceAnswer, so questions filed through this analyzer have no reference
    // answer unless they carry that note.
    engines::QuestionAnalysis analyze(const engines::AnalysisInput &input) const override
    {
        if (input.note == QLatin1String("refuse"))
            throw engines::AnalysisRefused(
                QStringLiteral("personal-data"),
                QStringLiteral("This image shows personal data, so Lernox did not save it."));
        engines::QuestionAnalysis analysis = m_inner.analyze(input);
        analysis.referenceAnswer = input.note == QLatin1String("solve 2+2") ? QStringLiteral("4") : QString();
        return analysis;
    }
    // Text analysis passes straight through, so only image submissions can be refused here.
    engines::QuestionAnalysis analyzeText(const QString &text, const engines::AnalysisInput &input) const override
    {
        return m_inner.analyzeText(text, input);
    }

private:
    cloud::KeywordQuestionAnalyzer m_inner;
};

// Starts from the plain word engines and swaps in the moderating analyzer, so every other engine
// stays as it is in wordEngines.
cloud::CloudEngines moderatingEngines()
{
    cloud::CloudEngines engines = cloud::wordEngines();
    // The embedder is static, so it outlives this call and every analyzer built from it. Its 384
    // dimensions match the embedding length the tests expect.
    static cloud::HashedWordEmbedder embedder(384);
    engines.analyzer = std::make_shared<ModeratingAnalyzer>(embedder);
    return engines;
}

// Builds a complete submitQuestion request, with every member the function requires. The image is
// base64-encoded here, and the trouble and duration are fixed at 2 and 75.5 seconds.
QJsonObject submission(const QByteArray &image, const QString &note = QString())
{
    return {{"action", "submitQuestion"},
            {"imageBase64", QString::fromLatin1(image.toBase64())},
            {"note", note},
            {"context", ""},
            {"sourceURL", ""},
            {"trouble", 2},
            {"durationSeconds", 75.5}};
}

// Each fixture signs up one student and keeps that session token. act and errorOf call the
// function as that student, and file writes questions straight into the store without going
// through the function.
struct FunctionFixture : CloudFixture {
    QByteArray token;
    // Tests that need refusals pass moderatingEngines. All others get the plain word engines.
    explicit FunctionFixture(cloud::CloudEngines engines = cloud::wordEngines()) : CloudFixture(engines)
    {
        token = user("student@example.com");
    }
    // The result pairs the function's HTTP-style status with its parsed JSON reply.
    std::pair<int, QJsonObject> act(const QJsonObject &request) { return action(token, request); }

    // Files a text question directly, as seeding does.
    QString file(const QString &text, const QString &answer = QString(), int difficulty = 2)
    {
        // The counter is static, so it keeps counting across fixtures. Every filed question gets a
        // different image and hash, even in a later test or a second fixture.
        static int counter = 0;
        cloud::BankQuestionRow row;
        // Moving the fixture clock one second per filing gives each row a distinct uniqueId and
        // createdAt. It also keeps createdAt in filing order, which the newest-first ordering
        // tests rely on.
        now = now.addSecs(1);
        row.id = cloud::uniqueId(now);
        row.question = text;
        row.topic = QStringLiteral("Algebra");
        row.subtopic = QStringLiteral("Equations");
        row.difficulty = difficulty;
        row.tags = {QStringLiteral("algebra")};
        row.embedding = cloud::HashedWordEmbedder().embed(text, QStringLiteral("search_document"));
        row.referenceAnswer = answer;
        // The counter goes into the hash, so filing the same text twice still yields two distinct
        // image hashes.
        row.imageSha256 = cloud::sha256Hex(text.toUtf8() + QByteArray::number(++counter));
        row.createdAt = now;
        const QString id = store->fileQuestion(row, pngImage(counter)).id;
        // A shared store announces the question; wait until the function has heard.
        if (!databaseUrl.isEmpty()) {
            // The wait succeeds only once the newest index entry carries this id, not merely once
            // the index is non-empty.
            EXPECT_TRUE(waitFor([&] {
                const auto &index = function->index();
                return index.size() > 0 && index.id(index.size() - 1) == id;
            }));
        }
        return id;
    }

    // An absent "error" member reads as an empty string, so a successful call returns "".
    QString errorOf(const QJsonObject &request) { return act(request).second.value("error").toString(); }
};

// Keeps the order of the reply's questions array, which the ranking tests compare.
QStringList idsOf(const QJsonObject &reply)
{
    QStringList ids;
    for (const auto &q : reply.value("questions").toArray())
        ids << q.toObject().value("id").toString();
    return ids;
}

// A PNG that claims width x height in its header, with a valid header checksum.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = pngImage(1, QSize(8, 8));
    // IHDR data starts after the 8-byte signature, 4-byte length and 4-byte type.
    for (int i = 0; i < 4; ++i) {
        // Big-endian: i = 0 shifts by 24 and writes the most significant byte first. For example,
        // 8001 = 0x1F41 becomes 00 00 1F 41 at offsets 16 to 19.
        png[16 + i] = char((width >> (24 - 8 * i)) & 0xff);
        png[20 + i] = char((height >> (24 - 8 * i)) & 0xff);
    }
    // The CRC covers the 4-byte chunk type plus the 13 bytes of IHDR data, which is 17 bytes from
    // offset 12. It is stored just after them, at 16 + 13 = 29, again big-endian.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xff);
    return png;
}

} // namespace

TEST(TavilFunction, PingAndUnknownAction)
{
    FunctionFixture cloud;
    // ping must answer with exactly {"ok":true} and nothing else.
    EXPECT_EQ(cloud.act({{"action", "ping"}}), (std::pair<int, QJsonObject>{200, QJsonObject{{"ok", true}}}));
    const auto [status, body] = cloud.act({{"action", "fly"}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body.value("error").toString(), "Unknown action.");
}

struct BadBody {
    const char *label;
    QByteArray body;
    const char *error;
};

class TavilFunctionBadRequests : public ::testing::TestWithParam<BadBody> {};

TEST_P(TavilFunctionBadRequests, AnswerFourHundredNamingTheMember)
{
    FunctionFixture cloud;
    // The bad text travels as the execution's "body" string, so even malformed JSON reaches the
    // function intact.
    const QByteArray body = toJson({{"body", QString::fromUtf8(GetParam().body)}});
    const auto response =
        cloud.call("POST", "/v1/functions/tavil-api/executions", body, CloudFixture::sessionHeaders(cloud.token));
    // The execution itself is created with 201. The function's own 400 and its message arrive
    // inside, in responseStatusCode and in responseBody, which is a JSON string.
    ASSERT_EQ(response.status, 201);
    const QJsonObject execution = parse(response.body);
    EXPECT_EQ(execution.value("responseStatusCode").toInt(), 400);
    EXPECT_EQ(parse(execution.value("responseBody").toString().toUtf8()).value("error").toString(),
              QString::fromUtf8(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TavilFunctionBadRequests,
    ::testing::Values(
        BadBody{"malformed", "{\"action\": \"ping\"", "The request is not a valid JSON object."},
        BadBody{"array", "[1, 2]", "The request is not a valid JSON object."},
        BadBody{"empty", "", "The request is not a valid JSON object."},
        BadBody{"no action", "{}", "The request is missing the member \"action\"."},
        BadBody{"action number", "{\"action\": 3}", "The request member \"action\" must be a string."},
        BadBody{"count as text", "{\"action\":\"globalBank\",\"query\":\"x\",\"count\":\"5\"}",
                "The request member \"count\" must be a whole number."},
        BadBody{"count fraction", "{\"action\":\"globalBank\",\"query\":\"x\",\"count\":2.5}",
                "The request member \"count\" must be a whole number."},
        BadBody{"query missing", "{\"action\":\"globalBank\",\"count\":5}",
                "The request is missing the member \"query\"."},
        BadBody{"excluding not array", "{\"action\":\"globalQuiz\",\"query\":\"x\",\"count\":5,\"excludingIDs\":\"a\"}",
                "The request member \"excludingIDs\" must be an array of strings."},
        BadBody{"excluding numbers", "{\"action\":\"globalQuiz\",\"query\":\"x\",\"count\":5,\"excludingIDs\":[1]}",
                "The request member \"excludingIDs\" must be an array of strings."},
        BadBody{"text null", "{\"action\":\"embedding\",\"text\":null,\"inputType\":\"search_query\"}",
                "The request member \"text\" must be a string."},
        BadBody{"trouble text",
                "{\"action\":\"gradeAnswer\",\"questionID\":\"q\",\"answer\":\"1\",\"durationSeconds\":3,\"trouble\":"
                "\"2\"}",
                "The request member \"trouble\" must be a whole number."},
        BadBody{
            "trouble range",
            "{\"action\":\"gradeAnswer\",\"questionID\":\"q\",\"answer\":\"1\",\"durationSeconds\":3,\"trouble\":7}",
            "The request member \"trouble\" must be a whole number from 0 to 3."},
        BadBody{"seconds text",
                "{\"action\":\"gradeAnswer\",\"questionID\":\"q\",\"answer\":\"1\",\"durationSeconds\":\"3\","
                "\"trouble\":1}",
                "The request member \"durationSeconds\" must be a number."},
        BadBody{"image number",
                "{\"action\":\"submitQuestion\",\"imageBase64\":5,\"note\":\"\",\"context\":\"\",\"sourceURL\":\"\","
                "\"trouble\":0,\"durationSeconds\":1}",
                "The request member \"imageBase64\" must be a string."},
        BadBody{"note missing",
                "{\"action\":\"submitQuestion\",\"imageBase64\":\"AAAA\",\"context\":\"\",\"sourceURL\":\"\","
                "\"trouble\":0,\"durationSeconds\":1}",
                "The request is missing the member \"note\"."}),
    [](const auto &info) {
        // Spaces in the labels become underscores, because test parameter names may hold only
        // letters, digits and underscores.
        QString name = QString::fromUtf8(info.param.label);
        name.replace(' ', '_');
        return name.toStdString();
    });

TEST(TavilFunction, EmbeddingHasOneLengthAndUnitNorm)
{
    FunctionFixture cloud;
    // -1 marks that no vector has been seen yet. The first vector fixes the length that all the
    // others must match.
    qsizetype length = -1;
    for (const char *text : {"", "Slow algebra questions", "Things I couldn't do in trigonometry and calculus"}) {
        const auto [status, body] = cloud.act({{"action", "embedding"}, {"text", text}, {"inputType", "search_query"}});
        ASSERT_EQ(status, 200);
        const QJsonArray vector = body.value("embedding").toArray();
        if (length < 0)
            length = vector.size();
        EXPECT_EQ(vector.size(), length);
        double norm = 0;
        for (const auto &v : vector)
            norm += v.toDouble() * v.toDouble();
        // Only non-empty texts must have unit norm. The empty text is checked for length alone.
        if (QByteArray(text).size() > 0) {
            EXPECT_NEAR(norm, 1.0, 1e-4);
        }
    }
    EXPECT_EQ(length, 384);
}

TEST(TavilFunction, SubmitQuestionFilesOnceAndWithoutTheSender)
{
    FunctionFixture cloud;
    const QByteArray image = pngImage(7);
    const auto [status, body] = cloud.act(submission(image, "Solve the quadratic equation x^2 - 5x + 6 = 0"));
    ASSERT_EQ(status, 200) << toJson(body).constData();
    for (const char *member : {"question", "topic", "subtopic", "tags", "embedding", "globalQuestionID"})
        EXPECT_TRUE(body.contains(member)) << member;
    EXPECT_GE(body.value("difficulty").toInt(), 1);
    EXPECT_LE(body.value("difficulty").toInt(), 5);
    EXPECT_EQ(body.value("embedding").toArray().size(), 384);
    EXPECT_FALSE(body.value("alreadyInBank").toBool());
    const QString id = body.value("globalQuestionID").toString();
    ASSERT_FALSE(id.isEmpty());

    // The same image again, from another student: the same id.
    const QByteArray other = cloud.user("other@example.com");
    // The same image bytes from a different student must map to the same bank entry. The reply
    // marks it as already in the bank and reuses the stored question text.
    const auto [again, second] = cloud.action(other, submission(image, "anything"));
    EXPECT_EQ(again, 200);
    EXPECT_EQ(second.value("globalQuestionID").toString(), id);
    EXPECT_TRUE(second.value("alreadyInBank").toBool());
    EXPECT_EQ(second.value("question").toString(), body.value("question").toString());

    // The image comes back byte for byte.
    const auto [imageStatus, imageBody] = cloud.act({{"action", "globalQuestionImage"}, {"questionID", id}});
    EXPECT_EQ(imageStatus, 200);
    // The stored image is decoded from the reply's base64 and compared with the submitted bytes.
    EXPECT_EQ(QByteArray::fromBase64(imageBody.value("imageBase64").toString().toLatin1()), image);

    // No bank table holds anything that links to the sender.
    const QString userId = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(cloud.token)).body)
                               .value("$id")
                               .toString();
    // Every stored value in the bank table is searched for the sender's account id.
    for (const QString &value : cloud.storedValues("bank_questions"))
        EXPECT_FALSE(value.contains(userId));
}

TEST(TavilFunction, SubmitQuestionRefusesBadImages)
{
    FunctionFixture cloud;
    // The base64 of a real PNG, used to build the line-break case.
    const QString valid = QString::fromLatin1(pngImage(3).toBase64());
    const struct {
        const char *label;
        QString base64;
        int status;
        const char *error;
    } cases[] = {
        {"line break", valid.left(40) + "\n" + valid.mid(40), 400, "The image data is not valid base64."},
        {"no padding", QString::fromLatin1(QByteArray("abcde").toBase64()).remove('='), 400,
         "The image data is not valid base64."},
        {"url alphabet", QStringLiteral("ab-_"), 400, "The image data is not valid base64."},
        {"empty", QString(), 400, "The image data is not valid base64."},
        {"not an image", QString::fromLatin1(QByteArray("just some text, not an image").toBase64()), 400,
         "The image could not be read. Please copy the question as a PNG or JPEG image."},
        {"svg",
         QString::fromLatin1(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>").toBase64()),
         400, "The image could not be read. Please copy the question as a PNG or JPEG image."},
        {"image bomb", QString::fromLatin1(pngClaiming(60000, 60000).toBase64()), 413,
         "The image has more than 40 megapixels. Please capture just the question."},
        {"just over 40 MP", QString::fromLatin1(pngClaiming(8001, 5000).toBase64()), 413,
         "The image has more than 40 megapixels. Please capture just the question."},
        {"over 10 MiB", QString::fromLatin1(QByteArray(10 * 1024 * 1024 + 1, 'x').toBase64()), 413,
         "The image is larger than 10 MB. Please capture just the question."},
    };
    for (const auto &c : cases) {
        // Starts from a full, valid request and replaces only the image, so each case fails on the
        // image alone.
        QJsonObject request = submission({});
        request["imageBase64"] = c.base64;
        const auto [status, body] = cloud.act(request);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(body.value("error").toString(), QString::fromUtf8(c.error)) << c.label;
    }
    // None of the refused images may reach the bank.
    EXPECT_EQ(cloud.store->bankQuestionsAfter(0).size(), 0);
    // Still serving.
    EXPECT_EQ(cloud.act({{"action", "ping"}}).first, 200);
}

TEST(TavilFunction, RefusalsAreLoggedAndThreeStrikesStopContributions)
{
    FunctionFixture cloud(moderatingEngines());
    const QString userId = parse(cloud.call("GET", "/v1/account", {}, CloudFixture::sessionHeaders(cloud.token)).body)
                               .value("$id")
                               .toString();
    // Each refusal answers 422 with the analyzer's message, and the stored strike count goes up by
    // one every time: 1, 2, 3.
    for (int strike = 1; strike <= 3; ++strike) {
        const auto [status, body] = cloud.act(submission(pngImage(100 + strike), "refuse"));
        EXPECT_EQ(status, 422);
        EXPECT_EQ(body.value("error").toString(), "This image shows personal data, so Lernox did not save it.");
        EXPECT_EQ(cloud.store->strikeCount(userId), strike);
    }
    // Exactly three moderation entries are logged. The first carries this user and the analyzer's
    // category.
    const auto moderation = cloud.store->recentModeration(10);
    ASSERT_EQ(moderation.size(), 3);
    EXPECT_EQ(moderation.first().userId, userId);
    EXPECT_EQ(moderation.first().category, "personal-data");

    // Still analysed and answered, but not filed.
    const auto [status, body] = cloud.act(submission(pngImage(200), "What is the area of a circle of radius 3?"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body.value("globalQuestionID").toString(), "");
    EXPECT_FALSE(body.value("alreadyInBank").toBool());
    EXPECT_FALSE(body.value("topic").toString().isEmpty());
    EXPECT_EQ(cloud.store->bankQuestionsAfter(0).size(), 0);

    // Another student still contributes.
    const QByteArray other = cloud.user("other@example.com");
    // pngImage(200) is the same image the blocked student sent. It is filed for another student,
    // so the blocked attempt left no trace of that image in the bank.
    EXPECT_FALSE(
        cloud.action(other, submission(pngImage(200), "x")).second.value("globalQuestionID").toString().isEmpty());
}

TEST(TavilFunction, BankSearchRanksByMeaningAndWords)
{
    FunctionFixture cloud;
    const QString quadratic = cloud.file("Solve the quadratic equation x^2 - 5x + 6 = 0 for x.");
    const QString circle = cloud.file("Find the area of a circle whose radius is 4 cm.");
    const QString triangle = cloud.file("A right triangle has legs 3 and 4. Find the hypotenuse.");
    const QString quadratic2 = cloud.file("Factor the quadratic x^2 + 7x + 12 and solve the equation.");

    const auto [status, body] = cloud.act({{"action", "globalBank"}, {"query", "quadratic equation"}, {"count", 3}});
    ASSERT_EQ(status, 200);
    const QStringList ids = idsOf(body);
    ASSERT_EQ(ids.size(), 3);
    // Both quadratic questions must take the two best places out of three.
    EXPECT_TRUE(ids.mid(0, 2).contains(quadratic) && ids.mid(0, 2).contains(quadratic2)) << ids.join(',').toStdString();
    // The starting value of 2 lies above the highest allowed score of 1, so the first score always
    // passes the non-increasing check.
    double previous = 2;
    for (const auto &q : body.value("questions").toArray()) {
        const QJsonObject question = q.toObject();
        const double score = question.value("score").toDouble();
        EXPECT_GE(score, 0.0);
        EXPECT_LE(score, 1.0);
        EXPECT_LE(score, previous);
        previous = score;
        for (const char *member :
             {"id", "question", "topic", "subtopic", "difficulty", "tags", "communityDifficulty", "totalAttempts"})
            EXPECT_TRUE(question.contains(member)) << member;
        // No answer has been graded yet, so successRate must be null rather than 0.
        EXPECT_TRUE(question.value("successRate").isNull());
    }

    // An excluded id must never come back, even with a count of 10 and only four questions in the
    // bank.
    const auto [quizStatus, quiz] = cloud.act({{"action", "globalQuiz"},
                                               {"query", "quadratic equation"},
                                               {"count", 10},
                                               {"excludingIDs", QJsonArray{quadratic, circle}}});
    ASSERT_EQ(quizStatus, 200);
    const QStringList quizIds = idsOf(quiz);
    EXPECT_FALSE(quizIds.contains(quadratic));
    EXPECT_FALSE(quizIds.contains(circle));
    EXPECT_TRUE(quizIds.contains(quadratic2));
    // The triangle may be left out only when the quiz returns the second quadratic alone.
    EXPECT_TRUE(quizIds.contains(triangle) || quizIds.size() == 1);

    // A count of 0 yields an empty list, not an error.
    EXPECT_EQ(idsOf(cloud.act({{"action", "globalBank"}, {"query", "circle"}, {"count", 0}}).second).size(), 0);
}

// A search shows what the index kept of each question when it was filed, beside its
// attempts as they stand now: the two together must be the store's row, written as the
// JSON writer writes it, after grading here, grading and filing elsewhere, and a restart.
TEST(TavilFunction, SearchAnswersAreTheStoresRowsWithTheirLatestAttempts)
{
    // The filed texts hold quotes, backslashes, a newline, a tab, "</script>", non-ASCII letters,
    // a 4-byte UTF-8 character and a control byte. Any escaping difference between the search
    // reply and the store row would show up in the comparison.
    FunctionFixture cloud;
    const struct {
        const char *question;
        const char *subtopic;
        QStringList tags;
    } filed[] = {
        {"Solve the equation \"x\\2 = 3\" for x.\nThen\tcheck it </script>",
         "Lineare Gleichungen: ü",
         {"a\"b", "c\\d"}},
        {"Équation du second degré: x² − 5x + 6 = 0 \xf0\x9f\x98\x80 \x01", "Quadratics", {}},
        {"An equation with a reference answer: 2x = 8", "Equations", {"algebra", "linear", "équation"}},
    };
    QStringList ids;
    for (const auto &f : filed) {
        cloud::BankQuestionRow row;
        cloud.now = cloud.now.addSecs(1);
        row.id = cloud::uniqueId(cloud.now);
        row.question = QString::fromUtf8(f.question);
        row.topic = QStringLiteral("Algebra");
        row.subtopic = QString::fromUtf8(f.subtopic);
        row.difficulty = 4;
        row.tags = f.tags;
        row.embedding = cloud::HashedWordEmbedder().embed(row.question, QStringLiteral("search_document"));
        row.referenceAnswer = QStringLiteral("4");
        // The hash comes from the question text alone, and the three texts differ, so the three
        // hashes differ too.
        row.imageSha256 = cloud::sha256Hex(row.question.toUtf8());
        row.createdAt = cloud.now;
        ids << cloud.store->fileQuestion(row, pngImage(int(ids.size()))).id;
    }
    // Calls a given TavilFunction directly, without HTTP, so the same check can run against the
    // fixture's function or against one started from a saved index.
    const auto search = [&](cloud::TavilFunction &function) {
        const auto reply =
            runTask(function.run("someone", toJson({{"action", "globalBank"}, {"query", "equation"}, {"count", 10}})));
        EXPECT_EQ(reply.status, 200);
        const QJsonObject body = parse(reply.body);
        EXPECT_EQ(toJson(body), reply.body); // byte for byte what the JSON writer makes of it
        return body;
    };
    // Rebuilds each expected answer from a fresh store connection and compares whole objects. Any
    // extra, missing or differently computed member fails the test. Only the score is taken from
    // the reply, since it depends on the query.
    const auto expectStoreRows = [&](const QJsonObject &body, const char *when) {
        SCOPED_TRACE(when);
        const QJsonArray questions = body.value("questions").toArray();
        ASSERT_EQ(questions.size(), ids.size());
        const auto reader = cloud.openStore();
        for (const auto &value : questions) {
            const QJsonObject shown = value.toObject();
            const auto row = reader->bankQuestion(shown.value("id").toString());
            ASSERT_TRUE(row);
            const int attempts = row->attempts.attemptCount;
            // Average trouble per attempt. For example, troubles 0 and 3 give 1.5. With no
            // attempts the value stays 0 and is not used.
            const double trouble = attempts ? double(row->attempts.troubleSum) / attempts : 0;
            const QJsonObject expected{
                {"id", row->id},
                {"question", row->question},
                {"topic", row->topic},
                {"subtopic", row->subtopic},
                {"difficulty", row->difficulty},
                {"tags", QJsonArray::fromStringList(row->tags)},
                {"score", shown.value("score")},
                {"communityDifficulty",
                 attempts ? std::clamp(int(std::lround(1.0 + trouble * 4.0 / 3.0)), 1, 5) : row->difficulty},
                {"totalAttempts", attempts},
                {"successRate",
                 row->attempts.gradedCount ? QJsonValue(double(row->attempts.correctCount) / row->attempts.gradedCount)
                                           : QJsonValue()},
                {"averageSeconds", attempts ? QJsonValue(row->attempts.secondsSum / attempts) : QJsonValue()},
            };
            EXPECT_EQ(shown, expected) << toJson(shown).constData();
        }
    };
    // On PostgreSQL the index hears of filings through the change feed, a moment later.
    if (!cloud.databaseUrl.isEmpty()) {
        ASSERT_TRUE(waitFor([&] { return cloud.function->index().size() == ids.size(); }, 5000));
    }
    expectStoreRows(search(*cloud.function), "as filed");

    // Graded here: the next search shows it.
    for (const auto &[answer, seconds, trouble] : {std::tuple{"4", 10.0, 0}, std::tuple{"5", 11.3, 3}})
        cloud.act({{"action", "gradeAnswer"},
                   {"questionID", ids[2]},
                   {"answer", answer},
                   {"durationSeconds", seconds},
                   {"trouble", trouble}});
    const QJsonObject graded = search(*cloud.function);
    expectStoreRows(graded, "graded here");
    bool seen = false;
    for (const auto &value : graded.value("questions").toArray())
        if (value.toObject().value("id") == ids[2]) {
            seen = true;
            EXPECT_EQ(value.toObject().value("totalAttempts").toInt(), 2);
            EXPECT_DOUBLE_EQ(value.toObject().value("averageSeconds").toDouble(), 10.65);
        }
    EXPECT_TRUE(seen);

    // Graded through another connection, as another process or instance would.
    const auto other = cloud.openStore();
    // Written through a separate connection, so the next search must reflect an attempt the
    // function itself never recorded.
    other->recordAttempt({ids[0], true, 42.0, 1, cloud.now});
    expectStoreRows(search(*cloud.function), "graded elsewhere");

    // Filed elsewhere: caught up and shown like the rest.
    cloud::BankQuestionRow late = *other->bankQuestion(ids[1]);
    late.id = QStringLiteral("late-equation");
    late.imageSha256 = "late";
    other->fileQuestion(late, "png");
    ids << late.id;
    if (!cloud.databaseUrl.isEmpty()) {
        EXPECT_TRUE(waitFor([&] { return cloud.function->index().size() == ids.size(); }, 5000));
    }
    expectStoreRows(search(*cloud.function), "filed elsewhere");

    // Restarted from a saved index: the cards come from the file.
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("bank.index"));
    const auto store = cloud.openStore();
    // The first start finds no file at path, reads the bank and saves it. Destroying it and
    // starting again must load the file instead, with zero bank reads.
    auto started = std::make_unique<cloud::TavilFunction>(*store, cloud::wordEngines(), cloud::systemClock(),
                                                          cloud::ImageLimits{}, path);
    started.reset();
    started = std::make_unique<cloud::TavilFunction>(*store, cloud::wordEngines(), cloud::systemClock(),
                                                     cloud::ImageLimits{}, path);
    EXPECT_EQ(started->bankReads(), 0);
    expectStoreRows(search(*started), "from the saved index");
}

TEST(TavilFunction, CountIsCappedAndAnEmptyQueryGivesPractisedThenNewest)
{
    FunctionFixture cloud;
    QStringList ids;
    // 105 questions, each with the reference answer 3 + i, filed in order so that ids.last() is
    // the newest.
    for (int i = 0; i < 105; ++i)
        ids << cloud.file(QStringLiteral("Arithmetic drill number %1: add 3 and %1").arg(i), QString::number(3 + i));
    // Two attempts on an old question, one on another.
    for (const auto &[id, times] : {std::pair{ids.at(5), 2}, std::pair{ids.at(9), 1}})
        for (int t = 0; t < times; ++t)
            cloud.act({{"action", "gradeAnswer"},
                       {"questionID", id},
                       {"answer", "0"},
                       {"durationSeconds", 10},
                       {"trouble", 1}});

    // A requested count of 500 is cut to 100.
    const auto [status, body] = cloud.act({{"action", "globalBank"}, {"query", ""}, {"count", 500}});
    ASSERT_EQ(status, 200);
    const QStringList got = idsOf(body);
    ASSERT_EQ(got.size(), 100);
    // An empty query puts practised questions first, by number of attempts (two on ids[5], then
    // one on ids[9]), and then the rest newest first (104, then 103).
    EXPECT_EQ(got.at(0), ids.at(5));
    EXPECT_EQ(got.at(1), ids.at(9));
    EXPECT_EQ(got.at(2), ids.last());
    EXPECT_EQ(got.at(3), ids.at(103));

    // A query of only spaces behaves like an empty one. The excluded ids[5] and newest are
    // skipped, which leaves ids[9], then 103 and 102.
    const auto [quizStatus, quiz] = cloud.act(
        {{"action", "globalQuiz"}, {"query", "  "}, {"count", 3}, {"excludingIDs", QJsonArray{ids.at(5), ids.last()}}});
    EXPECT_EQ(idsOf(quiz), (QStringList{ids.at(9), ids.at(103), ids.at(102)}));

    const auto [searchStatus, search] =
        cloud.act({{"action", "globalBank"}, {"query", "arithmetic drill"}, {"count", 1000}});
    // The cap of 100 applies to word searches as well.
    EXPECT_EQ(idsOf(search).size(), 100);
}

TEST(TavilFunction, GradeAnswerRecordsCommunityAttempts)
{
    FunctionFixture cloud;
    const QString id = cloud.file("What is 6 times 7?", "42", 2);
    const QString unanswerable = cloud.file("Explain why the sky is blue.");

    auto [status, body] = cloud.act(
        {{"action", "gradeAnswer"}, {"questionID", id}, {"answer", " 42 "}, {"durationSeconds", 30}, {"trouble", 0}});
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.value("correct").toBool());
    EXPECT_FALSE(body.value("feedback").toString().isEmpty());
    std::tie(status, body) = cloud.act(
        {{"action", "gradeAnswer"}, {"questionID", id}, {"answer", "41"}, {"durationSeconds", 90}, {"trouble", 3}});
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(body.value("correct").toBool());
    EXPECT_EQ(body.value("feedback").toString(), "Not quite: the expected answer is 42.");

    // A question without a reference answer cannot be judged and answers 422. The attempt is still
    // counted, as the search below shows: one attempt and a null successRate.
    std::tie(status, body) = cloud.act({{"action", "gradeAnswer"},
                                        {"questionID", unanswerable},
                                        {"answer", "light"},
                                        {"durationSeconds", 20},
                                        {"trouble", 3}});
    EXPECT_EQ(status, 422);
    EXPECT_EQ(body.value("error").toString(),
              "Lernox has no reference answer for this question yet, so it could not check your answer.");

    // An id the bank does not hold answers 404.
    std::tie(status, body) = cloud.act(
        {{"action", "gradeAnswer"}, {"questionID", "gone"}, {"answer", "1"}, {"durationSeconds", 1}, {"trouble", 0}});
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body.value("error").toString(), "This question is no longer in the shared bank.");

    // With an empty query the question with two attempts comes before the one with a single
    // attempt.
    const auto [searchStatus, search] = cloud.act({{"action", "globalBank"}, {"query", ""}, {"count", 2}});
    const QJsonArray questions = search.value("questions").toArray();
    ASSERT_EQ(questions.size(), 2);
    const QJsonObject graded = questions.at(0).toObject();
    EXPECT_EQ(graded.value("id").toString(), id);
    EXPECT_EQ(graded.value("totalAttempts").toInt(), 2);
    EXPECT_DOUBLE_EQ(graded.value("successRate").toDouble(), 0.5);
    // (30 + 90) / 2 = 60 seconds, and one correct answer out of two graded gives 0.5.
    EXPECT_DOUBLE_EQ(graded.value("averageSeconds").toDouble(), 60.0);
    EXPECT_EQ(graded.value("communityDifficulty").toInt(), 3); // trouble 0 and 3 average 1.5 -> 1 + 2
    const QJsonObject open = questions.at(1).toObject();
    EXPECT_EQ(open.value("totalAttempts").toInt(), 1);
    EXPECT_TRUE(open.value("successRate").isNull()); // an unjudged attempt has no verdict
    // A single attempt with trouble 3 gives 1 + 3 × 4 / 3 = 5.
    EXPECT_EQ(open.value("communityDifficulty").toInt(), 5);
}

TEST(TavilFunction, UnknownQuestionImage)
{
    FunctionFixture cloud;
    const auto [status, body] = cloud.act({{"action", "globalQuestionImage"}, {"questionID", "nope"}});
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body.value("error").toString(), "This question is no longer in the shared bank.");
}

TEST(TavilFunction, AdminOverviewOnlyForAdmins)
{
    FunctionFixture cloud(moderatingEngines());
    // A student without the admin label gets 403 and none of the overview's data.
    const auto [status, body] = cloud.act({{"action", "adminOverview"}});
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body.value("error").toString(), "Only administrators can open the admin overview.");
    EXPECT_FALSE(body.contains("users"));

    // One refusal by the student leaves one moderation entry and one strike to report later.
    cloud.act(submission(pngImage(1), "refuse"));
    const QByteArray adminToken = cloud.user("boss@example.com");
    const QString adminId = cloud.store->userByEmail("boss@example.com")->id;
    // "Admin" or "administrator" do not count.
    cloud.store->setLabels(adminId, {"Admin", "administrator"}, cloud.now);
    EXPECT_EQ(cloud.action(adminToken, {{"action", "adminOverview"}}).first, 403);
    cloud.store->setLabels(adminId, {"beta", "admin"}, cloud.now);
    // Only p1 is active. It gives one active subscription and 9.5 in estimated revenue, while the
    // inactive p2's 4.0 is left out.
    cloud.setPlan("p1", adminId, 9.5, true);
    cloud.setPlan("p2", adminId, 4.0, false);
    cloud.setSetting("paymentBalance", "123.25");

    const auto [adminStatus, overview] = cloud.action(adminToken, {{"action", "adminOverview"}});
    ASSERT_EQ(adminStatus, 200);
    // Two accounts exist: the student and the admin.
    EXPECT_EQ(overview.value("userCount").toInt(), 2);
    EXPECT_EQ(overview.value("activeSubscriptions").toInt(), 1);
    EXPECT_DOUBLE_EQ(overview.value("estimatedMonthlyRevenue").toDouble(), 9.5);
    EXPECT_DOUBLE_EQ(overview.value("availableBalance").toDouble(), 123.25);
    const QJsonArray users = overview.value("users").toArray();
    ASSERT_EQ(users.size(), 2);
    for (const char *member : {"id", "email", "name", "labels", "status", "createdAt"})
        EXPECT_TRUE(users.at(0).toObject().contains(member)) << member;
    const QJsonArray moderation = overview.value("moderation").toArray();
    ASSERT_EQ(moderation.size(), 1);
    EXPECT_EQ(moderation.at(0).toObject().value("category").toString(), "personal-data");
    const QJsonArray safety = overview.value("safety").toArray();
    ASSERT_EQ(safety.size(), 1);
    // One strike shows as "warned" without blocking contributions.
    EXPECT_EQ(safety.at(0).toObject().value("strikeCount").toInt(), 1);
    EXPECT_FALSE(safety.at(0).toObject().value("contributionBlocked").toBool());
    EXPECT_EQ(safety.at(0).toObject().value("status").toString(), "warned");
}

TEST(TavilFunction, AdminFiguresAreZeroWithoutPlansOrBalance)
{
    FunctionFixture cloud;
    // The fixture's own student is made an admin, so act reaches the overview.
    cloud.store->setLabels(cloud.store->userByEmail("student@example.com")->id, {"admin"}, cloud.now);
    const auto [status, overview] = cloud.act({{"action", "adminOverview"}});
    ASSERT_EQ(status, 200);
    EXPECT_EQ(overview.value("activeSubscriptions").toInt(), 0);
    // With no plans and no balance setting, the figures read 0 rather than null or an error.
    EXPECT_EQ(overview.value("estimatedMonthlyRevenue").toDouble(), 0.0);
    EXPECT_EQ(overview.value("availableBalance").toDouble(), 0.0);
    EXPECT_TRUE(overview.value("moderation").toArray().isEmpty());
    EXPECT_TRUE(overview.value("safety").toArray().isEmpty());
}

TEST(TavilFunction, BankSurvivesARestartAndNewVectorsAreFound)
{
    FunctionFixture cloud;
    const QString id = cloud.file("Balance the chemical equation for the combustion of methane.");
    // api and function are released before the store they were built on, and the store is then
    // reopened.
    cloud.api.reset();
    cloud.function.reset();
    cloud.store.reset();
    cloud.store = cloud.openStore();
    // Built without an index file path, so the new function takes its index from the reopened
    // store, which holds the one filed question.
    cloud.function = std::make_unique<cloud::TavilFunction>(*cloud.store, cloud::wordEngines());
    EXPECT_EQ(cloud.function->index().size(), 1);
    // Filed by another process after start: found on the next search.
    const auto other = cloud.openStore();
    cloud::BankQuestionRow row = *other->bankQuestion(id);
    row.id = "second";
    row.imageSha256 = "other";
    other->fileQuestion(row, "png");
    if (!cloud.databaseUrl.isEmpty()) { // announced: the vectors arrive without a search
        EXPECT_TRUE(waitFor([&] { return cloud.function->index().size() == 2; }, 5000));
    }
    const auto reply = runTask(cloud.function->run(
        "someone", toJson({{"action", "globalBank"}, {"query", "methane combustion"}, {"count", 5}})));
    // Both the original question and the one filed through the other connection must be found.
    EXPECT_EQ(idsOf(parse(reply.body)).size(), 2);
}

TEST(TavilFunction, TheBankIndexIsKeptInAFileCheckedAtStartAndRebuiltWhenItDoesNotFit)
{
    FunctionFixture cloud;
    for (const QString &text : {QStringLiteral("Balance the chemical equation for the combustion of methane."),
                                QStringLiteral("Solve the quadratic equation x^2 - 5x + 6 = 0."),
                                QStringLiteral("Find the area of a circle of radius 3.")})
        cloud.file(text);
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("bank.index"));
    // Every start uses the same file path, so each instance sees what the previous one saved.
    const auto start = [&](cloud::CloudStore &store) {
        return std::make_unique<cloud::TavilFunction>(store, cloud::wordEngines(), cloud::systemClock(),
                                                      cloud::ImageLimits{}, path);
    };
    const auto search = [&](cloud::TavilFunction &function, const QString &query) {
        return idsOf(parse(
            runTask(function.run("someone", toJson({{"action", "globalBank"}, {"query", query}, {"count", 3}}))).body));
    };

    // Their own store each, as another process would have (the fixture's function keeps its own).
    const auto store = cloud.openStore();
    auto function = start(*store);
    EXPECT_EQ(function->bankReads(), 1); // no file yet: the whole bank, then saved
    ASSERT_TRUE(QFileInfo::exists(path));
    function.reset();

    // Filed while no instance ran: the file is loaded and only the new question is read.
    const QString late = cloud.file("Solve the cubic equation x^3 - 6x^2 + 11x - 6 = 0.");
    function = start(*store);
    // The file is trusted and only the new question is read: zero full bank reads, four questions,
    // and the new one searchable.
    EXPECT_EQ(function->bankReads(), 0);
    EXPECT_EQ(function->index().size(), 4);
    EXPECT_TRUE(search(*function, "cubic equation").contains(late));
    // Kept so that the results after the damaged file is rebuilt can be compared with these.
    const QStringList before = search(*function, "quadratic equation roots");
    function.reset();

    // A damaged file is noticed, not trusted: the bank is read again and the file rewritten.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The file is opened read-write, keeping its contents, and four bytes are written at this
        // offset.
        file.seek(4096 + 64);
        file.write("\x7f\x7f\x7f\x7f");
    }
    function = start(*store);
    // The damage forces one full bank read. The rebuilt index holds the same four questions and
    // gives the same results.
    EXPECT_EQ(function->bankReads(), 1);
    EXPECT_EQ(function->index().size(), 4);
    const QStringList after = search(*function, "quadratic equation roots");
    EXPECT_EQ(after, before);
    function.reset();
    // The rewritten file is trusted again on the next start.
    function = start(*store);
    EXPECT_EQ(function->bankReads(), 0);

    // A file of another bank (here: one with fewer questions up to its last sequence) is stale.
    FunctionFixture other;
    other.file("Find the area of a circle of radius 3.");
    function.reset();
    const auto otherStore = other.openStore();
    // This store's bank does not match the saved file, so the function reads it in full and
    // indexes only its one question.
    auto stale = start(*otherStore);
    EXPECT_EQ(stale->bankReads(), 1);
    EXPECT_EQ(stale->index().size(), 1);
}
