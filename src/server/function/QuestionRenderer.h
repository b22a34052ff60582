#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace cloud {

// Draws a question (readable text, as engines::readableMath gives it) as a clean
// worksheet-style page (needs a QGuiApplication for fonts).
QImage renderQuestion(const QString &readableText);
QByteArray renderQuestionPng(const QString &readableText);

// The caption drawn above every question on a page.
inline constexpr char16_t questionCaption[] = u"QUESTION";

} // namespace cloud
