/*
 * Checks QuestionRecord and PracticeAttempt on their own, without a store. The tests cover the
 * values a new question starts with, how successRate follows the attempt and success counts, and
 * how searchableText joins the non-empty text fields. They also check that an embedding is encoded
 * to compact bytes and decoded back exactly, and that values which cannot be encoded, or bytes
 * which cannot be decoded, leave the embedding absent. A last test checks what an attempt keeps
 * from its constructor and that ids differ.
 */
#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

TEST(QuestionRecord, StartingValues)
{
    // Only trouble 0 counts the first attempt as a success, giving successCount 1 and successRate
    // 1.0; troubles 1 to 3 give 0 and 0.0, while attemptCount starts at 1 in every case.
    for (int trouble = 0; trouble <= 3; ++trouble) {
        QuestionRecord r(QByteArray("png"), "note", trouble, 42.5, "https://x", "ctx", "");
        EXPECT_FALSE(r.id().isNull());
        EXPECT_EQ(r.createdAt(), r.updatedAt());
        EXPECT_EQ(r.topic(), "Unsorted");
        EXPECT_EQ(r.subtopic(), "");
        EXPECT_EQ(r.extractedQuestion(), "");
        EXPECT_EQ(r.difficulty(), 2);
        EXPECT_EQ(r.trouble(), trouble);
        EXPECT_EQ(r.durationSeconds(), 42.5);
        EXPECT_TRUE(r.tags().isEmpty());
        EXPECT_FALSE(r.embeddingData().has_value());
        EXPECT_EQ(r.attemptCount(), 1);
        EXPECT_EQ(r.successCount(), trouble == 0 ? 1 : 0);
        EXPECT_EQ(r.successRate(), trouble == 0 ? 1.0 : 0.0);
        EXPECT_FALSE(r.lastReviewedAt().has_value());
        EXPECT_EQ(r.aiStatus(), "pending");
        EXPECT_EQ(r.globalQuestionID(), "");
        EXPECT_EQ(r.imageData(), QByteArray("png"));
    }
    // Two records built from identical arguments still get different ids, and a nullopt image
    // argument means no image.
    QuestionRecord a(std::nullopt, "", 0, 0, "", "", ""), b(std::nullopt, "", 0, 0, "", "", "");
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a.hasImage());
}

TEST(QuestionRecord, SuccessRateOfImportedQuestionIsZero)
{
    QuestionRecord r(std::nullopt, "", 0, 0, "", "", "bank-1");
    // With zero attempts the rate is 0.0 rather than a division by zero; with 1 success in 3
    // attempts it is exactly 1/3.
    r.setAttemptCount(0);
    r.setSuccessCount(0);
    EXPECT_EQ(r.successRate(), 0.0);
    r.setAttemptCount(3);
    r.setSuccessCount(1);
    EXPECT_DOUBLE_EQ(r.successRate(), 1.0 / 3.0);
}

TEST(QuestionRecord, SearchableText)
{
    QuestionRecord r(std::nullopt, "my note", 1, 0, "", "", "");
    // Non-empty parts are joined by a bullet with a space on each side; once the note is emptied,
    // only the default topic remains, with no trailing separator.
    EXPECT_EQ(r.searchableText(), QString::fromUtf8("Unsorted \u2022 my note"));
    r.setNote("");
    EXPECT_EQ(r.searchableText(), "Unsorted");

    r.setTopic("Algebra");
    r.setSubtopic("Quadratics");
    r.setExtractedQuestion("Solve x²=4");
    r.setNote("tricky");
    r.setSessionContext("Past paper 2019");
    // The empty tag is skipped, so the expected text has no doubled separator between roots and
    // factoring.
    r.setTags({"roots", "", "factoring"});
    EXPECT_EQ(
        r.searchableText(),
        QString::fromUtf8("Algebra \u2022 Quadratics \u2022 Solve x²=4 \u2022 tricky \u2022 Past paper 2019 \u2022 "
                          "roots \u2022 factoring"));
    r.setTopic("");
    r.setSubtopic("");
    r.setExtractedQuestion("");
    r.setNote("");
    r.setSessionContext("");
    // With every part empty, including a tag list that holds one empty string, the joined text is
    // empty.
    r.setTags({""});
    EXPECT_EQ(r.searchableText(), "");
}

TEST(QuestionRecord, EmbeddingRoundTripsExactly)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uni(-1, 1);
    // Signed zero, extreme magnitudes and exact binary fractions sit beside 400 random values
    // whose scale runs from 1e-10 to 1e9, since rng() % 20 - 10 spans -10 to 9.
    QList<double> v{0.0, -0.0, 1.0, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, -2.5, 123456789.125};
    for (int i = 0; i < 400; ++i)
        v.append(uni(rng) * std::pow(10.0, int(rng() % 20) - 10));
    QuestionRecord r(std::nullopt, "", 0, 0, "", "", "");
    r.setEmbedding(v);
    ASSERT_TRUE(r.embeddingData().has_value());
    EXPECT_FALSE(r.embeddingData()->contains(' '));
    const auto back = r.embedding();
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), v.size());
    // EXPECT_EQ compares doubles exactly, so any rounding introduced by encoding and decoding
    // fails here.
    for (qsizetype i = 0; i < v.size(); ++i)
        EXPECT_EQ((*back)[i], v[i]) << i;

    // Compact and shortest: 0.1 stays "0.1", integers have no fraction.
    r.setEmbedding(QList<double>{0.1, 1.0, -2.5});
    EXPECT_EQ(*r.embeddingData(), QByteArray("[0.1,1,-2.5]"));
    r.setEmbedding(QList<double>{});
    // An empty list still gives present bytes and decodes to an empty list, which differs from an
    // absent embedding.
    EXPECT_EQ(*r.embeddingData(), QByteArray("[]"));
    EXPECT_EQ(r.embedding(), QList<double>{});
}

TEST(QuestionRecord, UnencodableOrUndecodableEmbeddingIsAbsent)
{
    QuestionRecord r(std::nullopt, "", 0, 0, "", "", "");
    // A valid embedding is set first so the NaN case shows that it clears the earlier bytes
    // instead of keeping them.
    r.setEmbedding(QList<double>{1, 2});
    r.setEmbedding(QList<double>{1, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_FALSE(r.embeddingData().has_value());
    r.setEmbedding(QList<double>{std::numeric_limits<double>::infinity()});
    EXPECT_FALSE(r.embeddingData().has_value());
    EXPECT_FALSE(r.embedding().has_value());

    // Malformed text, an object, a string or null element and a nested array are all refused: each
    // yields no decoded embedding and a null cached vector.
    for (const char *bytes : {"", "not json", "{\"a\":1}", "[1,\"2\"]", "[1,null]", "[[1]]", "\xff\xfe", "[1,2"}) {
        r.setEmbeddingData(QByteArray(bytes));
        EXPECT_FALSE(r.embedding().has_value()) << bytes;
        EXPECT_EQ(r.embeddingVector(), nullptr) << bytes;
    }
    // The cached vector follows every change of the bytes.
    r.setEmbeddingData(QByteArray("[3,4]"));
    // The vector behind embeddingVector is refreshed on each setEmbeddingData call, so the next
    // check sees [5] and not the earlier [3,4].
    ASSERT_NE(r.embeddingVector(), nullptr);
    EXPECT_EQ(*r.embeddingVector(), (QList<double>{3, 4}));
    r.setEmbeddingData(QByteArray("[5]"));
    EXPECT_EQ(*r.embeddingVector(), (QList<double>{5}));
}

TEST(PracticeAttempt, Construction)
{
    const QUuid q = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each attempt gets its own id even when both share a question and a creation time.
    PracticeAttempt a(q, 12.5, 2, now), b(q, 1, 0, now);
    EXPECT_EQ(a.questionID(), q);
    EXPECT_EQ(a.durationSeconds(), 12.5);
    EXPECT_EQ(a.trouble(), 2);
    EXPECT_EQ(a.createdAt(), now);
    EXPECT_NE(a.id(), b.id());
}
