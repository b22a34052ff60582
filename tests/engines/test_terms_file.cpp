/*
 * Tests TermsFile::parse and TermsFile::read, which turn "subject<TAB>text" lines into entries and
 * gather error messages against a list of allowed subjects. The tests fix which lines are skipped
 * (comments and blank lines) and how text is trimmed. They also check that each bad line gets its
 * own "line N:" message, and that input over maxFileBytes is refused whole with a single error.
 * That last rule is checked both for bytes in memory and for a file on disk.
 */
#include "engines/TermsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using engines::TermsFile::parse;
// These are the allowed subjects, and matching is case-sensitive: the "physics" line in the
// bad-line test is rejected.
const QStringList subjects{"Physics", "Chemistry"};

TEST(TermsFile, ReadsEntriesAndSkipsCommentsAndBlankLines)
{
    // The input mixes a comment, a blank line, a CRLF ending, spaces around the text and a last
    // line with no newline. Only the three data lines become entries.
    const auto result = parse("# header\n\nPhysics\tWork is force times distance.\r\n"
                              "Chemistry\t  A mole is 6.022 x 10^23 particles.  \nPhysics\tLast line without newline",
                              subjects);
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join("; ").toStdString();
    ASSERT_EQ(result.entries.size(), 3);
    EXPECT_EQ(result.entries[0].subject, "Physics");
    EXPECT_EQ(result.entries[0].text, "Work is force times distance."); // CR dropped
    EXPECT_EQ(result.entries[1].text, "A mole is 6.022 x 10^23 particles.");
    EXPECT_EQ(result.entries[2].text, "Last line without newline");
}

// Every bad line is reported by number and none of them becomes a training sample.
TEST(TermsFile, ReportsEveryBadLine)
{
    // The text after the tab alone is maxLineBytes long, so the whole line is 8 bytes over the
    // limit.
    const QByteArray longLine = "Physics\t" + QByteArray(engines::TermsFile::maxLineBytes, 'a');
    const QByteArray content = "Physics\tgood\n"              // 1
                               "Physics no tab\n"             // 2
                               "Biology\tnot allowed\n"       // 3
                               "Physics\t\n"                  // 4
                               "Physics\tone\ttab too many\n" // 5
        + longLine +
        "\n"                       // 6
        "Physics\tbad \xff byte\n" // 7
        "physics\twrong case\n";   // 8
    const auto result = parse(content, subjects);
    ASSERT_EQ(result.entries.size(), 1);
    EXPECT_EQ(result.entries[0].text, "good");
    ASSERT_EQ(result.errors.size(), 7) << result.errors.join("; ").toStdString();
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(result.errors[i].startsWith(QStringLiteral("line %1:").arg(i + 2)))
            << result.errors[i].toStdString();
}

TEST(TermsFile, RefusesOversizedAndMissingFiles)
{
    const QByteArray line = "Physics\tEnergy is conserved.\n";
    QByteArray big;
    // Repeats one valid line until the total is just past maxFileBytes. No single line is bad, so
    // only the total size can cause the refusal.
    while (big.size() <= engines::TermsFile::maxFileBytes)
        big += line;
    const auto direct = parse(big, subjects);
    EXPECT_TRUE(direct.entries.isEmpty());
    EXPECT_EQ(direct.errors.size(), 1);

    QTemporaryDir dir;
    QFile file(dir.filePath("terms.tsv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();
    const auto read = engines::TermsFile::read(file.fileName(), subjects);
    EXPECT_TRUE(read.entries.isEmpty());
    EXPECT_EQ(read.errors.size(), 1); // refused as a whole, not cut at the limit

    // A missing file is reported as an error rather than read as an empty success.
    EXPECT_FALSE(engines::TermsFile::read(dir.filePath("missing.tsv"), subjects).errors.isEmpty());
}

// The project's own file has no bad line (the lab would refuse to fit on it).
TEST(TermsFile, ShippedScienceTermsAreClean)
{
    // LERNOX_DATA_DIR is a string-literal macro that is joined to the file name at compile time.
    const auto result = engines::TermsFile::read(QStringLiteral(LERNOX_DATA_DIR "/science-terms.tsv"),
                                                 {"Statistics", "Physics", "Chemistry", "Biology"});
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join("; ").toStdString();
    EXPECT_FALSE(result.entries.isEmpty());
}

} // namespace
