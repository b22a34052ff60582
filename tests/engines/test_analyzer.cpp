/*
 * Runs the default engine set end to end. Text is rendered into an image with QPainter and passed
 * to the analyzer. The test then checks the OCR'd question, topic, embedding length and reference
 * answer, which the set's own grader judges. The engines are built once in a function-local static
 * and shared by every test, including one that calls the same analyzer from three threads.
 * Refusals arrive as a thrown AnalysisRefused, and a helper turns that into its category string.
 * OcrReader::prepare is also checked directly for grayscale output and upscaling.
 */
#include "engines/Engines.h"
#include "engines/OcrReader.h"

#include <QFont>
#include <QPainter>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Draws word-wrapped text inside a 20-pixel margin and returns it in the requested pixel format.
// The defaults give a 1200x400 RGB32 image with 28-pixel black text on white.
QImage render(const QString &text, int pixelSize = 28, QSize size = {1200, 400}, QColor ink = Qt::black,
              QColor paper = Qt::white, QImage::Format format = QImage::Format_RGB32)
{
    // Painting always happens on ARGB32, and only the returned copy takes `format`. Variants of
    // the same text therefore differ in pixel format and colours, not in how the text was drawn.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(paper);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(20, 20, size.width() - 40, size.height() - 40), Qt::TextWordWrap, text);
    painter.end();
    return image.convertToFormat(format);
}

class AnalyzerTest : public ::testing::Test {
protected:
    // The function-local static is built on first use, and C++ makes that initialisation
    // thread-safe. Every test reuses the same engines, and the threaded test depends on that
    // sharing.
    static const engines::EngineSet &engines()
    {
        static const engines::EngineSet set = engines::createDefaultEngines();
        return set;
    }
    // trouble and seconds default to zero, so the analyzer gets no difficulty signal unless a test
    // passes one.
    static engines::QuestionAnalysis analyze(const QImage &image, int trouble = 0, double seconds = 0)
    {
        engines::AnalysisInput input;
        input.image = image;
        input.trouble = trouble;
        input.durationSeconds = seconds;
        return engines().analyzer->analyze(input);
    }
    // Returns an empty string when analyze does not throw, so an accepted image fails the caller's
    // comparison with a category. Any exception other than AnalysisRefused propagates and fails
    // the test.
    static QString refusalCategory(const QImage &image)
    {
        try {
            analyze(image);
        } catch (const engines::AnalysisRefused &refused) {
            EXPECT_FALSE(refused.reason.isEmpty());
            return refused.category;
        }
        return {};
    }
};

TEST_F(AnalyzerTest, ReadsClassifiesEmbedsAndSolves)
{
    const auto analysis = analyze(render(QStringLiteral("Solve 3x + 5 = 20 for x.")));
    EXPECT_EQ(analysis.question, QStringLiteral("Solve 3x + 5 = 20 for x."));
    EXPECT_EQ(analysis.topic, QStringLiteral("Algebra"));
    EXPECT_FALSE(analysis.subtopic.isEmpty());
    // The embedding must have exactly the embedder's fixed dimension.
    EXPECT_EQ(analysis.embedding.size(), engines().embedder->dimension());
    EXPECT_EQ(analysis.referenceAnswer, QStringLiteral("5"));
    // The reference "5" must accept the answer written as "x = 5", so the grader strips a leading
    // variable assignment.
    EXPECT_TRUE(engines().grader->grade(analysis.question, analysis.referenceAnswer, QStringLiteral("x = 5")).correct);
}

TEST_F(AnalyzerTest, SuperscriptsReadAsPowers)
{
    const auto analysis = analyze(render(QStringLiteral("Solve x² - 5x + 6 = 0")));
    EXPECT_TRUE(analysis.question.contains(QStringLiteral("x²"))) << analysis.question.toStdString();
    EXPECT_TRUE(engines().grader->grade(analysis.question, analysis.referenceAnswer, QStringLiteral("3, 2")).correct)
        << analysis.referenceAnswer.toStdString();
}

TEST_F(AnalyzerTest, PreparesAwkwardImages)
{
    const QString text = QStringLiteral("What is the probability of rolling a six with a fair die?");
    struct Variant {
        const char *name;
        QImage image;
    };
    // Each variant renders the same sentence: a 16-bit format, light text on a dark background,
    // 11-pixel text on a 500x120 canvas, and a transparent background.
    const QList<Variant> variants{
        {"16-bit", render(text, 28, {1200, 400}, Qt::black, Qt::white, QImage::Format_RGBX64)},
        {"dark mode", render(text, 28, {1200, 400}, Qt::white, QColor(30, 30, 30))},
        {"small text", render(text, 11, {500, 120})},
        {"transparent", render(text, 28, {1200, 400}, Qt::black, Qt::transparent, QImage::Format_ARGB32)},
    };
    for (const Variant &v : variants) {
        const auto analysis = analyze(v.image);
        EXPECT_TRUE(analysis.question.contains(QStringLiteral("probability of rolling")))
            << v.name << ": " << analysis.question.toStdString();
        EXPECT_EQ(analysis.topic, QStringLiteral("Probability")) << v.name;
    }
    // variants[2] is the small-text image. Prepare must return Grayscale8 and make it wider than
    // its original 500 pixels.
    const QImage prepared = engines::OcrReader::prepare(variants[2].image);
    EXPECT_EQ(prepared.format(), QImage::Format_Grayscale8);
    EXPECT_GT(prepared.width(), variants[2].image.width()); // small text scaled up
}

TEST_F(AnalyzerTest, RefusesWhatMustNotBeFiled)
{
    QImage blank(800, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(refusalCategory(blank), QStringLiteral("unreadable"));
    // A null QImage must be refused as unreadable rather than crash or yield an empty analysis.
    EXPECT_EQ(refusalCategory(QImage()), QStringLiteral("unreadable"));
    EXPECT_EQ(refusalCategory(render(QStringLiteral("Email jane.doe@example.com the answer to 3 + 4."))),
              QStringLiteral("personal-data"));
    EXPECT_EQ(refusalCategory(render(QStringLiteral("This fucking question: solve 2x = 8"))),
              QStringLiteral("abusive"));
}

TEST_F(AnalyzerTest, TextAnalysisMatchesImageAnalysis)
{
    engines::AnalysisInput input;
    // A default AnalysisInput carries no image; analyzeText reads the question from the string
    // instead.
    const auto fromText = engines().analyzer->analyzeText(QStringLiteral("Expand $(x + 2)(x - 3)$."), input);
    EXPECT_TRUE(engines().grader->grade(QString(), fromText.referenceAnswer, QStringLiteral("x^2 - x - 6")).correct);
    // readableMath turns the dollar-delimited source into the form that is drawn. The image path
    // then reads the same expression, and both paths must agree on the topic and on an answer
    // equivalent to x^2 - x - 6.
    const auto fromImage = analyze(render(engines::readableMath(QStringLiteral("Expand $(x + 2)(x - 3)$."))));
    EXPECT_EQ(fromImage.topic, fromText.topic);
    EXPECT_TRUE(engines().grader->grade(QString(), fromImage.referenceAnswer, QStringLiteral("x^2 - x - 6")).correct);
}

TEST_F(AnalyzerTest, OneEngineServesSeveralThreads)
{
    const QImage image = render(QStringLiteral("Solve 3x + 5 = 20 for x."));
    std::vector<std::thread> threads;
    // The atomic counter lets the three threads add results without a data race.
    std::atomic<int> right{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2; ++i)
                right += analyze(image).referenceAnswer == QStringLiteral("5");
        });
    for (auto &t : threads)
        t.join();
    // 3 threads times 2 calls each gives 6 analyses, and every one must yield "5".
    EXPECT_EQ(right.load(), 6);
}

} // namespace
