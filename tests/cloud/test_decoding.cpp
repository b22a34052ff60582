/*
 * Checks that CloudDecoding::decode accepts well-formed cloud replies and throws
 * CloudDecodingError on anything else, and that strictBase64Decode rejects every non-canonical
 * text. A table of named cases pairs a deferred decode call with whether it should succeed. Most
 * of these cases reuse one question template with a placeholder where optional or extra members
 * are spliced in. Separate tests read decoded values back and check that an error names the path
 * of the failing member.
 */
#include "cloud/CloudDecoding.h"
#include "core/Base64.h"

#include <gtest/gtest.h>

using namespace CloudDecoding;

namespace {

// Ends with %1 right before the closing brace, so question() can insert members; inserted text
// must start with a comma when it is not empty.
const char *const kQuestion =
    R"({"id":"q1","question":"Solve x+1=2","topic":"Algebra","subtopic":"Linear","difficulty":2,)"
    R"("tags":["equations"],"score":0.91,"communityDifficulty":3,"totalAttempts":12%1})";

// QString::arg fills %1, so question("") leaves only the required members.
QByteArray question(const char *extra)
{
    return QString::fromLatin1(kQuestion).arg(QLatin1String(extra)).toUtf8();
}

} // namespace

TEST(CloudDecoding, BankQuestionWithAllMembers)
{
    // Both optional members are given, so every field can be checked.
    const auto q = decode<GlobalBankQuestion>(question(R"(,"successRate":0.5,"averageSeconds":40.5)"));
    EXPECT_EQ(q.id, "q1");
    EXPECT_EQ(q.question, "Solve x+1=2");
    EXPECT_EQ(q.topic, "Algebra");
    EXPECT_EQ(q.subtopic, "Linear");
    EXPECT_EQ(q.difficulty, 2);
    EXPECT_EQ(q.tags, QStringList{"equations"});
    // score uses a floating tolerance, while 0.5 and 40.5 are exact in binary and can use plain
    // equality.
    EXPECT_DOUBLE_EQ(q.score, 0.91);
    EXPECT_EQ(q.communityDifficulty, 3);
    EXPECT_EQ(q.totalAttempts, 12);
    EXPECT_EQ(q.successRate, 0.5);
    EXPECT_EQ(q.averageSeconds, 40.5);
}

// One table row: a name for messages and generated test names, the deferred decode call, and the
// expected outcome.
struct DecodeCase {
    const char *name;
    std::function<void()> run; // throws CloudDecodingError when the reply is refused
    bool accepted;
};

class CloudDecodingTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CloudDecodingTable, AcceptsOrRefuses)
{
    const DecodeCase &c = GetParam();
    // Refused replies must throw CloudDecodingError specifically; any other exception type fails
    // the case.
    if (c.accepted)
        EXPECT_NO_THROW(c.run()) << c.name;
    else
        EXPECT_THROW(c.run(), CloudDecodingError) << c.name;
}

// Copies the JSON into the closure so decoding runs later, inside the test body, where the EXPECT
// macros catch what it throws.
template<typename T>
std::function<void()> decoding(QByteArray json)
{
    return [json] { decode<T>(json); };
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CloudDecodingTable,
    ::testing::Values(
        DecodeCase{"optional members missing", decoding<GlobalBankQuestion>(question("")), true},
        DecodeCase{"optional members null",
                   decoding<GlobalBankQuestion>(question(R"(,"successRate":null,"averageSeconds":null)")), true},
        DecodeCase{"optional member of the wrong type",
                   decoding<GlobalBankQuestion>(question(R"(,"successRate":"high")")), false},
        DecodeCase{"extra members ignored",
                   decoding<GlobalBankQuestion>(question(R"(,"extra":{"a":[1,2]},"more":null)")), true},
        DecodeCase{
            "integer given as 2.5",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":2.5,"tags":[],"score":1,"communityDifficulty":1,"totalAttempts":0})")),
            false},
        DecodeCase{
            "integer given as 2.0",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":2.0,"tags":[],"score":1,"communityDifficulty":1,"totalAttempts":0})")),
            true},
        DecodeCase{
            "integer too large for int",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":2,"tags":[],"score":1,"communityDifficulty":1,"totalAttempts":4294967296})")),
            false},
        DecodeCase{
            "integer given as a string",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":"2","tags":[],"score":1,"communityDifficulty":1,"totalAttempts":0})")),
            false},
        DecodeCase{
            "totalAttempts missing",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":2,"tags":[],"score":1,"communityDifficulty":1})")),
            false},
        DecodeCase{
            "required string null",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":null,"question":"","topic":"","subtopic":"","difficulty":2,"tags":[],"score":1,"communityDifficulty":1,"totalAttempts":0})")),
            false},
        DecodeCase{
            "tag not a string",
            decoding<GlobalBankQuestion>(QByteArray(
                R"({"id":"q","question":"","topic":"","subtopic":"","difficulty":2,"tags":[1],"score":1,"communityDifficulty":1,"totalAttempts":0})")),
            false},
        DecodeCase{"empty question list", decoding<GlobalQuizResponse>(QByteArray(R"({"questions":[]})")), true},
        DecodeCase{"questions missing", decoding<GlobalQuizResponse>(QByteArray(R"({})")), false},
        DecodeCase{"one bad question fails the reply",
                   decoding<GlobalQuizResponse>("{\"questions\":[" + question("") + ",{\"id\":\"x\"}]}"), false},
        DecodeCase{"question not an object", decoding<GlobalQuizResponse>(QByteArray(R"({"questions":[7]})")), false},
        DecodeCase{"not JSON", decoding<GlobalQuizResponse>(QByteArray("<html>oops</html>")), false},
        DecodeCase{"top-level array", decoding<GlobalQuizResponse>(QByteArray("[]")), false},
        DecodeCase{"empty body", decoding<AnswerGrade>(QByteArray()), false},
        DecodeCase{"grade", decoding<AnswerGrade>(QByteArray(R"({"correct":true,"feedback":"Well done"})")), true},
        DecodeCase{"grade correct as 1", decoding<AnswerGrade>(QByteArray(R"({"correct":1,"feedback":""})")), false},
        DecodeCase{
            "submission",
            decoding<QuestionSubmission>(QByteArray(
                R"({"question":"q","topic":"t","subtopic":"s","difficulty":3,"tags":[],"embedding":[0.1,-2,3e-2],"globalQuestionID":"g","alreadyInBank":false})")),
            true},
        DecodeCase{
            "submission without alreadyInBank",
            decoding<QuestionSubmission>(QByteArray(
                R"({"question":"q","topic":"t","subtopic":"s","difficulty":3,"tags":[],"embedding":[],"globalQuestionID":"g"})")),
            false},
        DecodeCase{"embedding with a string element",
                   decoding<EmbeddingResponse>(QByteArray(R"({"embedding":[0.1,"x"]})")), false},
        DecodeCase{"embedding", decoding<EmbeddingResponse>(QByteArray(R"({"embedding":[0.1,0.2]})")), true},
        DecodeCase{"image", decoding<ImageResponse>(QByteArray(R"({"imageBase64":"AAAA"})")), true},
        DecodeCase{"image as number", decoding<ImageResponse>(QByteArray(R"({"imageBase64":5})")), false},
        DecodeCase{
            "admin overview with empty lists",
            decoding<AdminOverview>(QByteArray(
                R"({"userCount":0,"activeSubscriptions":0,"estimatedMonthlyRevenue":0,"availableBalance":12.5,"users":[],"moderation":[],"safety":[]})")),
            true},
        DecodeCase{
            "admin overview without safety",
            decoding<AdminOverview>(QByteArray(
                R"({"userCount":0,"activeSubscriptions":0,"estimatedMonthlyRevenue":0,"availableBalance":12.5,"users":[],"moderation":[]})")),
            false},
        DecodeCase{
            "admin user without createdAt",
            decoding<AdminOverview>(QByteArray(
                R"({"userCount":1,"activeSubscriptions":0,"estimatedMonthlyRevenue":0,"availableBalance":0,"users":[{"id":"u","email":"e","name":"n","labels":[],"status":true}],"moderation":[],"safety":[]})")),
            false},
        DecodeCase{"probe answer", decoding<ProbeResponse>(QByteArray(R"({"ok":true})")), true},
        DecodeCase{"error body", decoding<CloudErrorBody>(QByteArray(R"({"error":""})")), true},
        DecodeCase{"error body with a number", decoding<CloudErrorBody>(QByteArray(R"({"error":42})")), false}),
    [](const ::testing::TestParamInfo<DecodeCase> &info) {
        // Maps each non-alphanumeric character to '_', so "integer given as 2.5" becomes
        // integer_given_as_2_5, because gtest parameter names allow only letters, digits and
        // underscores.
        std::string name;
        for (const char *p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CloudDecoding, AdminOverviewValues)
{
    const auto o = decode<AdminOverview>(QByteArray(
        R"({"userCount":3,"activeSubscriptions":1,"estimatedMonthlyRevenue":9.99,"availableBalance":120,)"
        R"("users":[{"id":"u1","email":"a@b.c","name":"Ada","labels":["admin"],"status":true,"createdAt":"2024-09-23"}],)"
        R"("moderation":[{"id":"m1","userId":"u1","category":"spam","reason":"ads","createdAt":"today"}],)"
        R"("safety":[{"userId":"u1","strikeCount":2,"status":"warned","contributionBlocked":true}]})"));
    EXPECT_EQ(o.userCount, 3);
    EXPECT_EQ(o.activeSubscriptions, 1);
    EXPECT_DOUBLE_EQ(o.estimatedMonthlyRevenue, 9.99);
    // ASSERT stops the test before users[0] could be read from an empty list; the same holds for
    // moderation and safety below.
    ASSERT_EQ(o.users.size(), 1);
    EXPECT_EQ(o.users[0].labels, QStringList{"admin"});
    EXPECT_TRUE(o.users[0].status);
    ASSERT_EQ(o.moderation.size(), 1);
    EXPECT_EQ(o.moderation[0].reason, "ads");
    ASSERT_EQ(o.safety.size(), 1);
    EXPECT_EQ(o.safety[0].strikeCount, 2);
    EXPECT_TRUE(o.safety[0].contributionBlocked);
}

TEST(CloudDecoding, ErrorNamesTheMember)
{
    try {
        // The second question lacks only totalAttempts, so the message must point at index 1 and
        // that member.
        decode<GlobalQuizResponse>(
            "{\"questions\":[" + question("") +
            R"(,{"id":"x","question":"","topic":"","subtopic":"","difficulty":1,"tags":[],"score":1,"communityDifficulty":1}]})");
        // Reached only if decode did not throw.
        FAIL() << "accepted a question without totalAttempts";
    } catch (const CloudDecodingError &error) {
        EXPECT_TRUE(error.description().contains("questions[1].totalAttempts")) << error.description().toStdString();
    }
}

// A bytes value of nullopt means the text must be refused.
struct Base64Case {
    const char *text;
    std::optional<QByteArray> bytes;
};

class StrictBase64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(StrictBase64, Decodes)
{
    // Compares optionals, so a refusal and an empty result are told apart: "" must give an empty
    // QByteArray, not nullopt.
    EXPECT_EQ(strictBase64Decode(GetParam().text), GetParam().bytes) << GetParam().text;
}

// Only standard-alphabet text, padded to a multiple of four with zero unused bits, is accepted.
// Whitespace, missing or extra padding, data after '=' and the URL-safe alphabet are all refused.
INSTANTIATE_TEST_SUITE_P(Texts, StrictBase64,
                         ::testing::Values(Base64Case{"", QByteArray()}, Base64Case{"TWFu", QByteArray("Man")},
                                           Base64Case{"TWE=", QByteArray("Ma")}, Base64Case{"TQ==", QByteArray("M")},
                                           Base64Case{"+/+/", QByteArray("\xfb\xff\xbf", 3)},
                                           Base64Case{"TWE", std::nullopt}, // padding missing
                                           Base64Case{"TQ", std::nullopt},
                                           Base64Case{"TWFu\nTWFu", std::nullopt}, // line break
                                           Base64Case{"TWFu TWFu", std::nullopt},  // space
                                           Base64Case{"TW=u", std::nullopt},       // data after padding
                                           Base64Case{"T===", std::nullopt},       // three padding characters
                                           Base64Case{"-_-_", std::nullopt},       // URL-safe alphabet
                                           Base64Case{"TR==", std::nullopt},       // trailing bits set
                                           Base64Case{"TWF=", std::nullopt}, Base64Case{"TWFu\r\n", std::nullopt}));
