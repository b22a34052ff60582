#include "ContentModerator.h"

#include <gtest/gtest.h>

namespace {

struct ModerationCase {
    const char *text;
    const char *category; // "" when accepted
};

class ModerationTest : public ::testing::TestWithParam<ModerationCase> {};

TEST_P(ModerationTest, DecidesCategory)
{
    const auto refusal = engines::ContentModerator().check(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(refusal ? refusal->category.toStdString() : std::string(), GetParam().category) << GetParam().text;
    if (refusal) {
        EXPECT_FALSE(refusal->reason.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModerationTest,
    ::testing::Values(ModerationCase{"Solve 3x + 5 = 20 for x.", ""}, ModerationCase{"What is 12 × 7?", ""},
                      ModerationCase{"Which of these is a trait determined by sex-linked inheritance in humans?", ""},
                      ModerationCase{"Sexual reproduction produces offspring with genetic variation. Explain.", ""},
                      ModerationCase{"Between 1990-2000 the population grew by 1,250,000 people. Find the rate.", ""},
                      ModerationCase{"Compute 123 456 789 + 1.", ""},
                      ModerationCase{"A shop on Main Street sells 5 apples for $2. How much do 20 cost?", ""},
                      ModerationCase{"", "unreadable"}, ModerationCase{"~ .", "unreadable"},
                      ModerationCase{"this is fucking stupid", "abusive"},
                      ModerationCase{"you idiot bitch, solve x", "abusive"},
                      ModerationCase{"send nudes and solve 2+2", "sexual"},
                      ModerationCase{"free porn at example dot com", "sexual"},
                      ModerationCase{"Email me at jane.doe@example.com with the answer to 3+4", "personal-data"},
                      ModerationCase{"Call 555-123-4567 if x = 3", "personal-data"},
                      ModerationCase{"Phone: (555) 123 4567. Solve 2x = 8", "personal-data"},
                      ModerationCase{"Ring +44 20 7946 0958 about question 4", "personal-data"},
                      ModerationCase{"Deliver to 221 Baker Street, London. What is 5+5?", "personal-data"}));

TEST(ModerationTest, LowOcrConfidenceIsUnreadable)
{
    const auto refusal = engines::ContentModerator().check(QStringLiteral("Solve 3x + 5 = 20"), 20);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->category, QStringLiteral("unreadable"));
}

} // namespace
