// Grading figures: every development answer, its rewritings and wrong answers near it.
#include "Lab.h"

namespace lab {

// Builds, for each development record, typed answers the grader should accept and perturbed
// answers it should refuse, then tallies how the grader treats them. variantsFor takes one of
// three paths: a choice whose text equals the answer, an answer with \text or \mbox, or an answer
// parsed by MathReader and split into numeric and symbolic cases. evaluateGrading grades the
// reference against itself, then every `same` and `wrong` variant, and prints rates checked by
// goal() at 0.99. evaluateSolverAndModeration runs the moderator and the solver on each question
// and checks solver answers with the grader.
struct Variants {
    QStringList same, wrong;
};

// Values within 1e-12 of a whole number print as integers (3.0000000000001 gives "3"); others use
// 12 significant digits (2.5 gives "2.5").
QString formatNumber(double v)
{
    if (std::abs(v - std::round(v)) < 1e-12)
        return QString::number(qint64(std::llround(v)));
    return QString::number(v, 'g', 12);
}

QString withThousands(qint64 v)
{
    QString digits = QString::number(std::llabs(v));
    // Works on the unsigned digits from the right: for 1234567, i=4 gives "1234,567", i=1 gives
    // "1,234,567", and i=-2 stops; the sign is added back afterwards.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return (v < 0 ? "-" : "") + digits;
}

Variants variantsFor(const Record &r)
{
    Variants v;
    const auto choices = MathAnswerGrader::choices(r.question);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        // An exact text match marks a choice answer; its variants are the choice label in several
        // spellings.
        if (choices[i].text != r.answer)
            continue;
        const QString label = choices[i].label;
        v.same << label << "(" + label.toLower() + ")" << label + ")" << r.answer.toLower() << "  " + r.answer + " "
               << "(" + label + ") " + r.answer;
        for (qsizetype j = 0; j < choices.size(); ++j)
            if (j != i && MathAnswerGrader::plainForm(choices[j].text) != MathAnswerGrader::plainForm(r.answer))
                v.wrong << choices[j].label << choices[j].text;
        return v;
    }
    // Reached only when no choice text equals the answer.
    v.same << readableMath("$" + r.answer + "$");
    // Such answers are not parsed; the wrong variants are "0" and the answer prefixed with "1".
    if (r.answer.contains("\\text") || r.answer.contains("\\mbox")) {
        v.wrong << "0"
                << "1" + r.answer;
        return v;
    }
    // The lock is held for the rest of the function, so every GiNaC call below runs under
    // ginacMutex.
    std::lock_guard lock(ginacMutex());
    MathReader reader;
    const auto e = reader.parse(r.answer);
    // An unparsable answer gets wrong variants only, beyond the readable form added above.
    if (!e) {
        v.wrong << "0" << r.answer + " 1";
        return v;
    }
    const auto value = MathReader::numericValue(*e);
    if (value) {
        const double x = *value;
        const GiNaC::ex exact = e->eval();
        // Only an evaluation to a rational GiNaC numeric counts; an irrational value such as a
        // square root takes the else branch.
        const bool rational = GiNaC::is_a<GiNaC::numeric>(exact) && GiNaC::ex_to<GiNaC::numeric>(exact).is_rational();
        if (rational) {
            const GiNaC::numeric q = GiNaC::ex_to<GiNaC::numeric>(exact);
            if (!q.is_integer()) {
                v.same << MathReader::print(exact); // p/q
                // A decimal is added only if x has at most six decimal places: 3/8 gives "0.375",
                // while 1/3 adds nothing.
                if (std::abs(x * 1e6 - std::round(x * 1e6)) < 1e-6)
                    v.same << formatNumber(x); // terminating decimal
            } else {
                v.same << formatNumber(x) + ".0";
                // "x = " is skipped when the question mentions degree or the answer contains circ.
                if (!r.question.contains("degree") && !r.answer.contains("circ"))
                    v.same << "x = " + formatNumber(x);
                // For 12345 this adds "12,345" and "12 345".
                if (std::abs(x) >= 1000) {
                    v.same << withThousands(qint64(std::llround(x)));
                    v.same << withThousands(qint64(std::llround(x))).replace(',', ' ');
                }
                if (r.question.contains('$') && r.source == "GSM8K")
                    v.same << "$" + formatNumber(x);
                if (r.source == "GSM8K")
                    v.same << formatNumber(x) + " units";
            }
        } else {
            v.same << MathReader::print(*e);
            // A rounded decimal is right only where the question asks for one.
            (MathAnswerGrader::asksForDecimals(r.question) ? v.same : v.wrong) << QString::number(x, 'f', 4);
        }
        // x * 2 == x holds for zero, so 0 gets "1" and "-1" and no wrong variant equals the
        // answer.
        v.wrong << formatNumber(x + 1) << formatNumber(x * 2 == x ? x - 1 : x * 2);
        // -0 would equal the answer, so the negation is skipped at zero.
        if (x != 0)
            v.wrong << formatNumber(-x);
        v.wrong << MathReader::print(*e + 1);
    } else {
        // Non-numeric expressions: the parsed and the expanded forms should be accepted, e + 1 and
        // 2e refused.
        v.same << MathReader::print(*e) << MathReader::print(GiNaC::expand(*e));
        v.wrong << MathReader::print(*e + 1) << MathReader::print(*e * 2);
    }
    return v;
}

void evaluateGrading(const QList<Record> &records, bool verbose)
{
    MathAnswerGrader grader;
    int refOk = 0, refTotal = 0, sameOk = 0, sameTotal = 0, wrongOk = 0, wrongTotal = 0;
    for (const Record &r : records) {
        ++refTotal;
        // The reference typed as the answer must be accepted by itself.
        const Grade self = grader.grade(r.question, r.answer, r.answer);
        refOk += self.correct;
        if (verbose && !self.correct)
            out() << "  reference refused: " << r.answer << " | " << self.feedback << "\n";
        const Variants v = variantsFor(r);
        for (const QString &s : v.same) {
            ++sameTotal;
            const Grade g = grader.grade(r.question, r.answer, s);
            sameOk += g.correct;
            if (verbose && !g.correct)
                out() << "  rewrite refused: ref " << r.answer << " | typed " << s << "\n";
        }
        for (const QString &w : v.wrong) {
            ++wrongTotal;
            const Grade g = grader.grade(r.question, r.answer, w);
            // Counts refusals, since a wrong answer is handled right when refused.
            wrongOk += !g.correct;
            if (verbose && g.correct)
                out() << "  wrong accepted: ref " << r.answer << " | typed " << w << " | " << g.feedback << "\n";
        }
    }
    out() << "\nGrading on all " << refTotal << " development answers\n";
    out() << "  reference answers accepted: " << refOk << " / " << refTotal << "  " << percent(refOk, refTotal) << "\n";
    out() << "  equivalent rewritings accepted: " << sameOk << " / " << sameTotal << "  " << percent(sameOk, sameTotal)
          << "\n";
    // Pools the counts of both groups rather than averaging their two rates.
    out() << "  accepted overall (references + rewritings): " << percent(refOk + sameOk, refTotal + sameTotal) << "\n";
    out() << "  perturbed wrong answers refused: " << wrongOk << " / " << wrongTotal << "  "
          << percent(wrongOk, wrongTotal) << "\n";
    goal("grading, references and rewritings accepted", double(refOk + sameOk) / (refTotal + sameTotal), 0.99);
    goal("grading, wrong answers refused", double(wrongOk) / wrongTotal, 0.99);
}

void evaluateSolverAndModeration(const QList<Record> &records, bool verbose)
{
    MathAnswerGrader grader;
    ContentModerator moderator;
    int solved = 0, agree = 0, refused = 0;
    for (const Record &r : records) {
        // A refusal is only counted; the question still goes to the solver.
        if (const auto refusal = moderator.check(r.question)) {
            ++refused;
            if (verbose)
                out() << "  moderation refused (" << refusal->category << "): " << r.question.left(120).simplified()
                      << "\n";
        }
        const QString answer = QuestionSolver::solve(r.question);
        // An empty answer means the solver found no reference, and it is left out of both counts.
        if (answer.isEmpty())
            continue;
        ++solved;
        const bool same = grader.grade(r.question, r.answer, answer).correct;
        agree += same;
        if (verbose)
            out() << "  solver " << (same ? "agrees" : "DIFFERS") << ": " << r.question.left(80).simplified() << " -> "
                  << answer << " (dataset: " << r.answer << ")\n";
    }
    out() << "\nSolver: computed a reference for " << solved << " of " << records.size() << " questions; " << agree
          << " agree with the dataset's answer\n";
    out() << "Moderation: " << refused << " of " << records.size()
          << " development questions refused (all are clean)\n";
}

} // namespace lab
