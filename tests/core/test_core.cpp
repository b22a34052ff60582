/*
 * Tests the pure formatting helpers with tables of inputs and expected outputs: study durations in
 * seconds, minutes and hours, the four trouble levels, the shown percent, and the text read from a
 * thrown exception.
 */
#include "core/AiStatus.h"
#include "core/Error.h"
#include "core/Percent.h"
#include "core/StudyDuration.h"
#include "core/TroubleLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

// Values round to the nearest second, halves away from zero, before formatting: 59.5 becomes 60
// and so "1m", 119.5 becomes "2m", and -0.5 becomes "-1s"; minutes do not roll into hours, so 5400
// is "90m".
TEST(StudyDuration, FormatsSecondsAndMinutes)
{
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0s"},         {0.4, "0s"},   {-3, "-3s"},   {45, "45s"},    {59.4, "59s"},
        {59.5, "1m"},      {60, "1m"},    {61, "1m 1s"}, {75, "1m 15s"}, {120, "2m"},
        {3599, "59m 59s"}, {3600, "60m"}, {5400, "90m"}, {-0.5, "-1s"},  {119.5, "2m"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(studyDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// Long totals in hours: below 100 minutes as studyDuration, then hours and whole minutes.
TEST(StudyDuration, LongTotalsInHoursAndMinutes)
{
    // 5999.5 rounds to 6000, which is 100 minutes and so "1h 40m"; 80321 is 22 h plus 1121 s,
    // whose 18 whole minutes are kept and whose 41 s are dropped.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {45, "45s"},  {5400, "90m"},      {5999, "99m 59s"},  {5999.5, "1h 40m"}, {6000, "1h 40m"},
        {7200, "2h"}, {80321, "22h 18m"}, {86400 * 3, "72h"}, {-6000, "-6000s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(studyTotalDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TroubleLevel, LabelsAndSymbolsInOrder)
{
    const char *labels[] = {"Easy", "Slowed me", "Struggled", "Couldn't do it"};
    const char *symbols[] = {"checkmark", "tortoise", "exclamationmark", "xmark"};
    // Levels 0 to 3 in order; only 2 and 3 count as trouble.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TroubleLevel::label(i), labels[i]);
        EXPECT_EQ(TroubleLevel::symbol(i), symbols[i]);
        EXPECT_EQ(TroubleLevel::isTrouble(i), i >= 2);
    }
    EXPECT_EQ(AiStatus::failed("Offline"), "failed: Offline");
}

// Truncation toward zero, so 0.57 gives 56 and -0.004 gives 0; NaN gives 0, and anything beyond
// int, infinities included, is clamped to plus or minus int's largest value.
TEST(ShownPercent, ValueTimesHundredCutTowardZeroLiterally)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int most = std::numeric_limits<int>::max();
    const struct {
        double value;
        int shown;
    } cases[] = {
        {0.876, 87},  {0.29, 28}, // 0.29 × 100 is 28.999999999999996 in binary
        {0.999, 99},  {-0.123, -12}, {2.0 / 3, 66},     {1.0, 100},  {0.0, 0},      {-0.004, 0},   {0.57, 56},
        {1.999, 199}, {-2, -200},    {std::nan(""), 0}, {inf, most}, {-inf, -most}, {1e300, most}, {-1e300, -most},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shownPercent(c.value), c.shown) << c.value;
    // shownPercentOf takes a value already in percent and only truncates it.
    EXPECT_EQ(shownPercentOf(28.7), 28);
    EXPECT_EQ(shownPercentOf(-3.5), -3);
    EXPECT_EQ(shownPercentOf(std::nan("")), 0);
}

// What the user reads for each kind of throw, with the default and a caller's own fallback.
TEST(ErrorDescription, ReadsEachKindOfThrow)
{
    const QString own = QStringLiteral("Lernox Cloud returned an unreadable response.");
    // A lernox::Error or std::exception gives its own message; anything else gives "Unknown
    // error." or the caller's fallback.
    const struct {
        std::exception_ptr thrown;
        QString byDefault;
        QString withOwn;
    } cases[] = {
        {std::make_exception_ptr(lernox::Error(QStringLiteral("Ünïcode kept."))), "Ünïcode kept.", "Ünïcode kept."},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full", "disk full"},
        {std::make_exception_ptr(42), "Unknown error.", own},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(errorDescription(c.thrown), c.byDefault);
        EXPECT_EQ(errorDescription(c.thrown, own), c.withOwn);
    }
}
