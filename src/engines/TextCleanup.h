#pragma once

#include <QString>

namespace engines {

// Tidies raw OCR output into the question text the student sees:
// - Unicode look-alikes to plain forms: "−", "–", "—" between numbers to "-",
//   curly quotes to straight ones, ligatures ("ﬁ") to letters;
// - lines broken inside a sentence are joined, words hyphenated across a break
//   are rejoined; a blank line keeps a paragraph break and answer choices
//   ("(A) ...", "B) ...") keep a line each;
// - stray symbols (lone "|", "~", "_", "`", bullets, boxes) and lines without
//   any letter or digit are dropped;
// - in maths, a lone variable followed by 2 or 3 ("x2 - 5x + 6") becomes a
//   power ("x² - 5x + 6"), since OCR flattens superscripts; so does a variable
//   followed by "?" and more maths ("x? + 1"), Tesseract's usual reading of "²";
// - a lone "x" between two numbers ("4 x 5", "(1 x 2)") is a times sign: "×";
// - runs of spaces become one space.
QString cleanOcrText(const QString &raw);

} // namespace engines
