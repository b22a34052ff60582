#include "server/bank/SearchWords.h"

#include <gtest/gtest.h>

// The bank search's words: the shared word tokens less the function words.
TEST(SearchWords, DropsFunctionWordsAndKeepsLettersOfEveryPlane)
{
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {"", {}},
        {"What is the derivative of x\u00b2?", {"derivative", "x\u00b2"}},
        {"Find THE questions on Photosynthesis", {"photosynthesis"}},
        {"area of \U0001D465\u00b2 + \U0001D466", {"area", "\U0001D465\u00b2", "\U0001D466"}},
        {"\U00020000\u5b57 and e\u0301tude", {"\U00020000\u5b57", "e\u0301tude"}},
        {"a an the and", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cloud::searchWords(c.text), c.words) << c.text.toStdString();
}

TEST(SearchWords, OverlapIsTheShareOfQueryWordsInTheDocument)
{
    const QSet<QString> query = {"\U0001D465", "integral", "area"};
    EXPECT_DOUBLE_EQ(cloud::wordOverlap(query, "The integral of \U0001D465 dx"), 2.0 / 3);
    // Whole words only, and a letter outside the Basic Multilingual Plane is part of its word.
    EXPECT_DOUBLE_EQ(cloud::wordOverlap({"area"}, "\U0001D465area"), 0);
    EXPECT_DOUBLE_EQ(cloud::wordOverlap({}, "anything"), 0);
    EXPECT_DOUBLE_EQ(cloud::wordOverlap(query, ""), 0);
}
