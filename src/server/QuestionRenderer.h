#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace cloud {

// Simple LaTeX as plain readable text: \frac{a}{b} -> a/b, x^2 -> x², \sqrt{x} -> √x,
// \cdot -> ·, dollar signs dropped. Unknown commands lose their backslash.
QString readableMaths(const QString &latex);

// Draws a question as a clean worksheet-style page (needs a QGuiApplication for fonts).
QImage renderQuestion(const QString &readableText);
QByteArray renderQuestionPng(const QString &readableText);

} // namespace cloud
