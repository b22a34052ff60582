/*
 * Checks ContentModerator::check, which returns nothing for accepted text and otherwise a refusal
 * whose category and reason are read here. A parameterised table pairs texts with the expected
 * category, using an empty string for acceptance, and pits maths whose digits and dashes look like
 * phone numbers against real contact details. A separate case shows that an OCR confidence
 * argument alone can make clean text unreadable. The last test reads every question in the shipped
 * JSONL data, raw and through readableMath, and requires that none be refused.
 */
#include "engines/ContentModerator.h"
#include "engines/Engines.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// category is an empty string for texts that must be accepted, matching what the check below makes
// of no refusal.
struct ModerationCase {
    const char *text;
    const char *category; // "" when accepted
};

class ModerationTest : public ::testing::TestWithParam<ModerationCase> {};

TEST_P(ModerationTest, DecidesCategory)
{
    const auto refusal = engines::ContentModerator().check(QString::fromUtf8(GetParam().text));
    // Mapping no refusal to an empty string lets one column state both outcomes.
    EXPECT_EQ(refusal ? refusal->category.toStdString() : std::string(), GetParam().category) << GetParam().text;
    // Any refusal must give a reason, whatever its category.
    if (refusal) {
        EXPECT_FALSE(refusal->reason.isEmpty());
    }
}

// Sex-linked and Sexual reproduction must pass, and so must 271-3147 in the digit-sum puzzle. Call
// 555-0199, with the same hyphenated shape, is refused, so the digit pattern alone does not
// decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModerationTest,
    ::testing::Values(
        ModerationCase{"Solve 3x + 5 = 20 for x.", ""}, ModerationCase{"What is 12 × 7?", ""},
        ModerationCase{"Which of these is a trait determined by sex-linked inheritance in humans?", ""},
        ModerationCase{"Sexual reproduction produces offspring with genetic variation. Explain.", ""},
        ModerationCase{"Between 1990-2000 the population grew by 1,250,000 people. Find the rate.", ""},
        ModerationCase{"Compute 123 456 789 + 1.", ""},
        ModerationCase{"A shop on Main Street sells 5 apples for $2. How much do 20 cost?", ""},
        ModerationCase{"", "unreadable"}, ModerationCase{"~ .", "unreadable"},
        ModerationCase{"this is fucking stupid", "abusive"}, ModerationCase{"you idiot bitch, solve x", "abusive"},
        ModerationCase{"send nudes and solve 2+2", "sexual"}, ModerationCase{"free porn at example dot com", "sexual"},
        ModerationCase{"Email me at jane.doe@example.com with the answer to 3+4", "personal-data"},
        ModerationCase{"Call 555-123-4567 if x = 3", "personal-data"},
        ModerationCase{"Phone: (555) 123 4567. Solve 2x = 8", "personal-data"},
        ModerationCase{"Ring +44 20 7946 0958 about question 4", "personal-data"},
        ModerationCase{"Deliver to 221 Baker Street, London. What is 5+5?", "personal-data"},
        // Maths that looks like contact data at a glance.
        ModerationCase{"Find the sum of the series 0.1₂-0.01₂+0.001₂-0.0001₂+0.00001₂…", ""},
        ModerationCase{"What is 11111111₂+111111₂? Write your answer in base 10.", ""},
        ModerationCase{"Evaluate 3+10³+20 000 000.", ""},
        ModerationCase{"The seven digits in Sam's phone number and the four digits in his house number have "
                       "the same sum. His phone number is 271-3147. What is the largest house number?",
                       ""},
        // Real contact data in the same shapes.
        ModerationCase{"My number is +1 415 555 2671, what is 2+2?", "personal-data"},
        ModerationCase{"Reach me on +49 30 901820 for the answer to 7·8", "personal-data"},
        ModerationCase{"WhatsApp me on 07700 900123 when you solve it", "personal-data"},
        ModerationCase{"Text 555 0199 for the answer", "personal-data"},
        ModerationCase{"Call 555-0199: how many digits does 2^10 have?", "personal-data"},
        ModerationCase{"Phone 020 7946 0958. How many digits does 2^10 have?", "personal-data"}));

TEST(ModerationTest, LowOcrConfidenceIsUnreadable)
{
    // The same kind of equation the table accepts, given a confidence of 20, must be refused as
    // unreadable.
    const auto refusal = engines::ContentModerator().check(QStringLiteral("Solve 3x + 5 = 20"), 20);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->category, QStringLiteral("unreadable"));
}

} // namespace

// Every question shipped in data/ is a real maths, science or word problem: none may be
// refused, neither as typed (LaTeX) nor in the readable form the renderer draws and OCR reads.
TEST(ModerationTest, AcceptsEveryQuestionInTheData)
{
    // The path comes from a compile-time macro; only *.jsonl files directly inside it are read.
    const QDir dataDir(QStringLiteral(LERNOX_DATA_DIR));
    const QStringList files = dataDir.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    // Without this stop, an empty directory would pass with nothing checked.
    ASSERT_FALSE(files.isEmpty());
    const engines::ContentModerator moderator;
    int questions = 0;
    QStringList refused;
    for (const QString &name : files) {
        QFile file(dataDir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        while (!file.atEnd()) {
            // Each line is its own JSON document. A line that is not an object yields an empty
            // object, so its question is empty and it is skipped without being counted.
            const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
            const QString question = record.value(QStringLiteral("question")).toString();
            if (question.isEmpty())
                continue;
            ++questions;
            // Both the raw text and its readable form are checked; the break keeps each question
            // to one entry in refused.
            for (const QString &text : {question, engines::readableMath(question)}) {
                if (const auto refusal = moderator.check(text)) {
                    refused << QStringLiteral("%1 %2 (%3): %4")
                                   .arg(name, record.value(QStringLiteral("id")).toString(), refusal->category,
                                        text.left(160));
                    break;
                }
            }
        }
    }
    // Requiring more than 1000 questions guards against data that silently fails to parse.
    EXPECT_GT(questions, 1000);
    EXPECT_TRUE(refused.isEmpty()) << refused.size() << " of " << questions << " refused:\n"
                                   << refused.join(QLatin1Char('\n')).toStdString();
}
