#pragma once

#include "Engines.h"

#include <QList>
#include <QString>
#include <optional>

namespace engines {

// Judges typed answers against a reference answer: multiple choice by letter
// or text; numbers with thousands separators, currency and units, fractions,
// decimals and percentages; LaTeX; algebraic equivalence (GiNaC); several
// values in any order; ordered pairs and intervals in order. The feedback
// says why, with the reference in readable form.
class MathAnswerGrader : public AnswerGrader {
public:
    Grade grade(const QString &question, const QString &referenceAnswer, const QString &answer) const override;

    struct Choice {
        QString label; // "A", "B", ... or "1", "2", ...
        QString text;
    };
    // "(A) text" lines of a question.
    static QList<Choice> choices(const QString &question);

    // Whether two answers mean the same (no multiple-choice handling).
    static bool sameAnswer(const QString &reference, const QString &answer);

    // Whether the question asks for a rounded decimal ("to the nearest hundredth"):
    // only then is a rounded decimal of an exact value right.
    static bool asksForDecimals(const QString &question);

    // Text comparison form: no LaTeX, no spaces, lower case.
    static QString plainForm(const QString &text);
};

} // namespace engines
