/*
 * Checks that wordTokens splits text into lower-cased runs of letters, digits and attached
 * combining marks, using a table of Unicode cases and a megabyte-sized input. Each parameterised
 * case pairs an input with the exact list it should produce. EXPECT_EQ compares whole
 * QStringLists, so order, duplicates and case all count. The supplementary-plane cases expect a
 * surrogate pair to act as one character, while unpaired surrogates separate words like
 * punctuation. The long-input test also checks that a final word with no trailing separator is
 * still emitted.
 */
#include "core/WordTokens.h"

#include <gtest/gtest.h>

namespace {

// name becomes the gtest parameter name through the lambda at the end of INSTANTIATE_TEST_SUITE_P,
// so each one must be unique and use only letters, digits and underscores.
struct TokenCase {
    const char *name;
    QString text;
    QStringList words;
};

class WordTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(WordTokens, SplitsIntoLowerCasedRunsOfLettersAndNumbers)
{
    const TokenCase &c = GetParam();
    // The whole list is compared at once, so one extra empty token or a missed lower-casing fails
    // the case.
    EXPECT_EQ(wordTokens(c.text), c.words);
}

// Each QChar holds one UTF-16 code unit, so these strings hold a surrogate with no partner.
// LoneSurrogatesSeparate expects them to split words, including one left dangling at the very end
// of the text.
const QString loneHigh(QChar(0xD835));
const QString loneLow(QChar(0xDC00));

INSTANTIATE_TEST_SUITE_P(
    Cases, WordTokens,
    ::testing::Values(
        TokenCase{"Empty", "", {}}, TokenCase{"OnlySeparators", " \t\n?! ... -- , \u2022", {}},
        TokenCase{"LowerCasedDuplicatesKept", "Slow, slow; SLOW", {"slow", "slow", "slow"}},
        TokenCase{"DigitsJoinLetters", "3x + 5 = 20", {"3x", "5", "20"}},
        TokenCase{"DecimalPointSeparates", "3.14 and 1,000", {"3", "14", "and", "1", "000"}},
        TokenCase{"SuperscriptIsANumber", "x\u00b2-5x", {"x\u00b2", "5x"}},
        TokenCase{"ApostropheSeparates", "don't l\u2019\u00e9nergie", {"don", "t", "l", "\u00e9nergie"}},
        TokenCase{"UnderscoreSeparates", "algebra_2b", {"algebra", "2b"}},
        TokenCase{"SharpSAndUmlaut", "GR\u00d6SSE Stra\u00dfe", {"gr\u00f6sse", "stra\u00dfe"}},
        TokenCase{"Cyrillic",
                  "\u0421\u0438\u043b\u0430 \u0442\u043e\u043a\u0430",
                  {"\u0441\u0438\u043b\u0430", "\u0442\u043e\u043a\u0430"}},
        TokenCase{"CjkRun", "\u6570\u5b66\u306e\u554f\u984c", {"\u6570\u5b66\u306e\u554f\u984c"}},
        // Outside the Basic Multilingual Plane a letter is one character, not two separators.
        TokenCase{"MathematicalItalicLetters", "\U0001D465\u00b2+\U0001D466", {"\U0001D465\u00b2", "\U0001D466"}},
        TokenCase{"MathematicalBoldInsideAWord", "a\U0001D400b", {"a\U0001D400b"}},
        TokenCase{"CjkExtensionB", "\U00020000\u5b57 \U0002A6D6", {"\U00020000\u5b57", "\U0002A6D6"}},
        TokenCase{"NonBmpCaseMapping", "\U00010400\U00010401", {"\U00010428\U00010429"}},
        TokenCase{"MathematicalDigits", "\U0001D7D9\U0001D7DA", {"\U0001D7D9\U0001D7DA"}},
        TokenCase{"EmojiSeparates", "algebra\U0001F642geometry", {"algebra", "geometry"}},
        // A combining mark belongs to its letter; one with no letter before it separates.
        TokenCase{"CombiningMarkStaysInWord", "E\u0301tude", {"e\u0301tude"}},
        TokenCase{"LeadingMarkDropped", " \u0301x \u0301", {"x"}},
        TokenCase{"DevanagariVowelSigns",
                  "\u0917\u0923\u093f\u0924 \u0915\u0947",
                  {"\u0917\u0923\u093f\u0924", "\u0915\u0947"}},
        TokenCase{"DottedCapitalIGainsAMark", "\u0130stanbul", {"i\u0307stanbul"}},
        TokenCase{"LoneSurrogatesSeparate", "a" + loneHigh + "b" + loneLow + "c" + loneHigh, {"a", "b", "c"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each loop pass appends "W", the index, a two-code-unit letter and a space, so 100000 words plus
// the final "end" gives 100001 tokens. Index 99999 is the last word from the loop.
TEST(WordTokens, LongInputIsSplitInOnePass)
{
    // A megabyte of text: linear work, every word found, the last one included.
    QString text;
    for (int i = 0; i < 100'000; ++i)
        text += QStringLiteral("W%1\U0001D465 ").arg(i);
    text += QStringLiteral("end");
    const QStringList words = wordTokens(text);
    ASSERT_EQ(words.size(), 100'001);
    EXPECT_EQ(words.first(), QStringLiteral("w0\U0001D465"));
    EXPECT_EQ(words.at(99'999), QStringLiteral("w99999\U0001D465"));
    EXPECT_EQ(words.last(), QStringLiteral("end"));

    // A million letters with no separator must come back as a single token of full length, not cut
    // into pieces.
    const QStringList one = wordTokens(QString(1'000'000, QLatin1Char('a')));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().size(), 1'000'000);
}

} // namespace
