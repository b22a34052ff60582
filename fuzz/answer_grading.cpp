// libFuzzer target: grading typed answers, and reading maths from answers, question
// texts and OCR output. None of it may crash, recurse without bound or compute without
// end. The input is an answer graded against a few references, or, with \x01
// separators, "question\x01reference\x01answer"; every part is also read as a
// question (readable text, the solver, the maths reader).
//
// Units that take more than LERNOX_FUZZ_SLOW_MS (default 100) of this thread's
// CPU time are written to $LERNOX_FUZZ_SLOW_DIR (default the working folder) as
// slow-<ms>-<n> files and reported on standard error, without stopping the run.
// CPU time, not wall time: the run shares its machine.
#include "engines/Engines.h"
#include "engines/MathAnswerGrader.h"
#include "engines/MathExpression.h"
#include "engines/QuestionSolver.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const kQuestions[] = {
    "Compute the value.",
    "Which process moves heat?\n(A) radiation\n(B) convection currents\n(C) conduction\n(D) \\frac{1}{12}",
    "Pick one.\n(1) 8\n(2) 6\n(3) 9\n(4) 2",
};

struct Reference {
    int question;
    const char *answer;
};

const Reference kReferences[] = {
    {0, "42"},
    {0, "\\frac{1}{2}"},
    {0, "x^2 + 2x + 1"},
    {0, "2\\pi"},
    {0, "(1, 2)"},
    {0, "1 \\pm \\sqrt{2}"},
    {0, "\\begin{pmatrix} 11 \\\\ 44 \\end{pmatrix}"},
    {0, "10^{400}"},
    {0, "25\\%"},
    {0, "y = 2x + 3"},
    {1, "convection currents"},
    {2, "9"},
};

void read(const QString &text)
{
    engines::readableMath(text);
    engines::QuestionSolver::solve(text);
    engines::MathReader::latexToPlain(text);
    std::lock_guard lock(engines::ginacMutex());
    engines::MathReader reader;
    if (const auto e = reader.parse(text)) {
        engines::MathReader::numericValue(*e);
        engines::MathReader::equivalent(*e, *e + 1);
    }
}

long cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

long slowLimitMs()
{
    static const long limit = [] {
        const char *value = std::getenv("LERNOX_FUZZ_SLOW_MS");
        return value ? std::atol(value) : 100L;
    }();
    return limit;
}

void keepSlowUnit(const uint8_t *data, size_t size, long ms)
{
    static int count = 0;
    const char *dir = std::getenv("LERNOX_FUZZ_SLOW_DIR");
    const QString path = QStringLiteral("%1/slow-%2-%3").arg(QString::fromUtf8(dir ? dir : ".")).arg(ms).arg(++count);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    std::fprintf(stderr, "slow unit: %ld ms, %zu bytes, kept as %s\n", ms, size, qPrintable(path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const long started = cpuMs();
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const engines::MathAnswerGrader grader;
    const QStringList parts = input.split(QChar(1));
    if (parts.size() >= 3) {
        grader.grade(parts[0], parts[1], parts[2]);
        grader.grade(parts[0], parts[2], parts[1]);
    } else {
        const Reference &reference = kReferences[size % std::size(kReferences)];
        const QString question = QString::fromUtf8(kQuestions[reference.question]);
        const QString answer = QString::fromUtf8(reference.answer);
        grader.grade(question, answer, input);
        // Bank texts come from OCR and seed files: as reference and as a choice too.
        grader.grade(question, input, answer);
        grader.grade(QStringLiteral("Pick one.\n(A) ") + input + QStringLiteral("\n(B) 2"), input, QStringLiteral("A"));
    }
    for (const QString &part : parts)
        read(part);

    const long ms = cpuMs() - started;
    if (ms > slowLimitMs())
        keepSlowUnit(data, size, ms);
    return 0;
}
