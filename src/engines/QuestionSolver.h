#pragma once

#include <QString>

namespace engines {

// Computes the reference answer of the questions Lernox can solve itself, with
// GiNaC: an arithmetic expression ("What is 12 × 7 + 3?"), a linear or
// quadratic equation in one unknown ("Solve 3x + 5 = 20"), the derivative of
// a polynomial ("Differentiate x³ + 2x") and the expansion of a product of
// polynomials ("Expand (x + 2)(x - 3)"). Anything else gives an empty answer:
// no reference is better than a made-up one.
namespace QuestionSolver {

QString solve(const QString &questionText);

} // namespace QuestionSolver
} // namespace engines
