#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

// The server's analysis seams: reading, checking and classifying an image,
// embedding text and grading answers. Implementations must be safe to call
// from several worker threads at once (or keep per-thread state themselves).
namespace engines {

struct AnalysisInput {
    QImage image; // decoded, within the server's pixel limits
    QString note;
    QString context;
    QString sourceURL;
    int trouble = 0; // 0..3
    double durationSeconds = 0;
};

struct QuestionAnalysis {
    QString question; // cleaned question text
    QString topic;
    QString subtopic;
    int difficulty = 2; // 1..5
    QStringList tags;
    QList<float> embedding;  // TextEmbedder::dimension() long, L2-normalised
    QString referenceAnswer; // empty when the engine cannot solve the question itself
};

// Thrown by the analyzer when an image must be refused (moderation).
class AnalysisRefused : public std::runtime_error {
public:
    AnalysisRefused(QString category, QString reason) :
        std::runtime_error(reason.toStdString()), category(std::move(category)), reason(std::move(reason))
    {}
    QString category; // e.g. "unreadable", "abusive", "sexual", "personal-data"
    QString reason;   // message shown to the student
};

class TextEmbedder {
public:
    virtual ~TextEmbedder() = default;
    virtual int dimension() const = 0;
    // inputType: "search_query" or "search_document"; same model for both.
    virtual QList<float> embed(const QString &text, const QString &inputType) const = 0;
};

class QuestionAnalyzer {
public:
    virtual ~QuestionAnalyzer() = default;
    // Throws AnalysisRefused for images that must not be accepted.
    virtual QuestionAnalysis analyze(const AnalysisInput &input) const = 0;
    // The same without OCR, for questions whose text is already known (seeding
    // the bank); input.image is ignored.
    virtual QuestionAnalysis analyzeText(const QString &questionText, const AnalysisInput &input) const = 0;
};

struct Grade {
    bool correct = false;
    QString feedback; // "Correct: 0.5 equals 1/2." / "Not quite: the expected answer is 12."
};

// Longer answers are not graded (the server refuses them).
inline constexpr qsizetype maxAnswerLength = 1000;

class AnswerGrader {
public:
    virtual ~AnswerGrader() = default;
    // referenceAnswer is never empty here; the caller handles questions without one.
    virtual Grade grade(const QString &question, const QString &referenceAnswer, const QString &answer) const = 0;
};

// The engines the server uses, built once and shared by all worker threads.
struct EngineSet {
    std::shared_ptr<const QuestionAnalyzer> analyzer;
    std::shared_ptr<const TextEmbedder> embedder;
    std::shared_ptr<const AnswerGrader> grader;
};

// Offline engines: Tesseract OCR, moderation, the shipped classifier and
// embedder, GiNaC grading.
EngineSet createDefaultEngines();

// Tesseract's OpenMP threads only obey OMP_THREAD_LIMIT when it is set before
// the process starts; without it OCR is several times slower. Call first thing
// in main(): re-executes the program once with OMP_THREAD_LIMIT=1 when it is
// not set yet, and returns normally otherwise (or when re-executing fails).
// A limit the environment already sets is kept.
void ensureSingleThreadedOcr(int argc, char **argv);

// LaTeX (as in "$\frac{x^2}{2}$") to readable plain text ("x²/2"): fractions
// as a/b, powers as superscripts, \sqrt as √, \cdot as ·, Greek letters.
// Text without LaTeX comes back unchanged apart from spacing.
QString readableMath(const QString &latex);

// Readable text as it is drawn on a question image: multiplication dots become
// "×", which OCR reads back (as "x", which cleanup turns into "×" again), where a
// drawn "·" comes back as "-" and changes the maths.
QString printableMath(const QString &readable);

} // namespace engines
