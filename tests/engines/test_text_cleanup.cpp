#include "engines/TextCleanup.h"

#include <gtest/gtest.h>

namespace {

struct CleanupCase {
    const char *raw;
    const char *clean;
};

class TextCleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(TextCleanupTest, Normalises)
{
    EXPECT_EQ(engines::cleanOcrText(QString::fromUtf8(GetParam().raw)).toStdString(), GetParam().clean);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextCleanupTest,
    ::testing::Values(
        // broken lines joined, hyphenation undone, paragraphs kept
        CleanupCase{"A train travels 60 km\nin one hour. How far does it go\nin 3 hours?\n",
                    "A train travels 60 km in one hour. How far does it go in 3 hours?"},
        CleanupCase{"a differ-\nent speed", "a different speed"},
        CleanupCase{"First part.\n\nSecond part.", "First part.\nSecond part."},
        // choices stay on their own lines
        CleanupCase{"Which is a gas?\n(A) ice\n(B) steam\nC) water", "Which is a gas?\n(A) ice\n(B) steam\nC) water"},
        // x2 after a variable is a power in maths, not in chemistry or words
        CleanupCase{"Factor x2 - 5x + 6 = 0", "Factor x² - 5x + 6 = 0"},
        CleanupCase{"If y3 + 1 = 9, find y.", "If y³ + 1 = 9, find y."},
        CleanupCase{"How many moles of CO2 and H2O form?", "How many moles of CO2 and H2O form?"},
        CleanupCase{"Play the mp3 file", "Play the mp3 file"},
        // a drawn "×" comes back as a lone x between numbers; a variable keeps its x
        CleanupCase{"Compute 4/3 x 10/6.", "Compute 4/3 × 10/6."},
        CleanupCase{"[(1 x 2) + (3 x 4)] x (9 x 0)", "[(1 × 2) + (3 × 4)] × (9 × 0)"},
        CleanupCase{"A 3 X 4 grid", "A 3 × 4 grid"},
        CleanupCase{"Solve 3 x = 12 and 2x + x = 9", "Solve 3 x = 12 and 2x + x = 9"},
        CleanupCase{"If x 2 is even", "If x 2 is even"},
        // symbols the English model lacks: roots read as V, angles as Z, a squared bracket as "?"
        CleanupCase{"Evaluate [V1] + [V3] + ... + v19] + 3V(45 + 45) = x",
                    "Evaluate [√1] + [√3] + ... + √19] + 3√(45 + 45) = x"},
        CleanupCase{"In triangle ABC, Z B = 90° and Z BAC = 30°; x = 2",
                    "In triangle ABC, ∠ B = 90° and ∠ BAC = 30°; x = 2"},
        CleanupCase{"Evaluate (i/2)?. Is f(2) = 4? Then (x+1)? + 1 = 5",
                    "Evaluate (i/2)². Is f(2) = 4? Then (x+1)² + 1 = 5"},
        CleanupCase{"If V1 = 3 V and V2 = 5 V, what is v + 2?", "If V1 = 3 V and V2 = 5 V, what is v + 2?"},
        CleanupCase{"Let Z be 3 and ZA = 1, 2 + Zb", "Let Z be 3 and ZA = 1, 2 + Zb"},
        // stray symbols and noise lines dropped, look-alikes normalised
        CleanupCase{"| Solve 3x − 4 = 8 ~\n— —\n•", "Solve 3x - 4 = 8"},
        // bars around a term are an absolute value, kept; a lone bar or one glued to a word is noise
        CleanupCase{"If |z| = 5, what is |2w-4|? |Next", "If |z| = 5, what is |2w-4|? Next"},
        CleanupCase{"The \u201Cbest\u201D ﬁt  line", "The \"best\" fit line"}, CleanupCase{"", ""}));

} // namespace
