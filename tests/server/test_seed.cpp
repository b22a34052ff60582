// Seeding the shared bank: worksheet pages and filing with answers.
#include "support/WordEngines.h"
#include "server/function/BankSeeder.h"
#include "server/function/QuestionRenderer.h"
#include "server/stores/SqliteCloudStore.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(QuestionPages, AreReadablePngs)
{
    // Text with line breaks and fractions is rendered to PNG bytes, which must load back as an
    // image 1000 pixels wide and over 150 tall.
    const QByteArray png = cloud::renderQuestionPng(QStringLiteral("What is 1/2 + 3/4?\n(A) 5/4\n(B) 1"));
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    EXPECT_EQ(image.width(), 1000);
    EXPECT_GT(image.height(), 150);
    // Some ink on the page, mostly white.
    int dark = 0;
    // Counts pixels darker than mid-grey. More than 200 shows that text was drawn; fewer than a
    // fifth of the area shows that the page stays mostly white.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(dark, 200);
    EXPECT_LT(dark, image.width() * image.height() / 5);
    // 600 x's with a space after every 12 give words the renderer can wrap, so the longer text
    // must give a taller page.
    const QImage longer = cloud::renderQuestion(QString(600, u'x').replace(QRegularExpression("(x{12})"), "\\1 "));
    EXPECT_GT(longer.height(), image.height());
}

TEST(BankSeeding, FilesEachQuestionOnceWithItsAnswer)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("questions.jsonl");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Four lines: a valid MATH row, a blank line, a line that is not JSON, and a valid MMLU
        // row with a null level.
        out.write(
            R"({"source": "MATH", "id": "a", "question": "What is $\\frac{1}{2}$ of 10?", "answer": "5", "topic": "Prealgebra", "level": 4})"
            "\n");
        out.write("\n");
        out.write("not json\n");
        out.write(
            R"({"source": "MMLU", "id": "b", "question": "Which is a noble gas?\n(A) Neon\n(B) Iron", "answer": "Neon", "topic": "high_school_chemistry", "level": null})"
            "\n");
    }
    cloud::SqliteCloudStore store(dir.path());
    const cloud::CloudEngines engines = cloud::wordEngines();
    const cloud::SeedReport first = cloud::seedBank(store, engines, file);
    EXPECT_EQ(first.read, 3);
    EXPECT_EQ(first.filed, 2);
    EXPECT_EQ(first.skipped, 1);
    ASSERT_EQ(first.problems.size(), 1);
    EXPECT_TRUE(first.problems.first().startsWith("line 3"));

    const auto rows = store.bankQuestionsAfter(0);
    ASSERT_EQ(rows.size(), 2);
    // The LaTeX fraction is filed as plain 1/2, and level 4 becomes difficulty 4.
    EXPECT_EQ(rows[0].question, "What is 1/2 of 10?");
    EXPECT_EQ(rows[0].referenceAnswer, "5");
    EXPECT_EQ(rows[0].difficulty, 4);
    EXPECT_EQ(rows[0].embedding.size(), 384);
    EXPECT_EQ(rows[1].referenceAnswer, "Neon");
    EXPECT_TRUE(rows[1].question.contains("(A) Neon"));
    QImage page;
    EXPECT_TRUE(page.loadFromData(*store.bankImage(rows[0].id)));

    // Seeding the same file again files nothing and counts both rows as existing, so repeated
    // seeding keeps one copy of each.
    const cloud::SeedReport again = cloud::seedBank(store, engines, file);
    EXPECT_EQ(again.filed, 0);
    EXPECT_EQ(again.existing, 2);
    EXPECT_EQ(store.bankQuestionsAfter(0).size(), 2);

    // A missing input file throws rather than giving a report of zero rows.
    EXPECT_THROW(cloud::seedBank(store, engines, dir.filePath("missing.jsonl")), lernox::Error);
}
