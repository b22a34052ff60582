/*
 * Renders question text as a white image 1000 pixels wide, with a grey caption, a thin divider
 * line and the text word-wrapped in dark grey below them, then encodes that image as PNG bytes.
 * The image height follows the wrapped text's measured height and is capped at 4000 pixels.
 */
#include "QuestionRenderer.h"

#include "engines/Engines.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace cloud {

QImage renderQuestion(const QString &text)
{
    // Multiplication drawn as "×": OCR reads a drawn "·" as a minus sign.
    const QString readableText = engines::printableMath(text);
    constexpr int width = 1000;
    constexpr int margin = 56;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    QFont caption = font;
    caption.setPixelSize(18);
    caption.setBold(true);

    // The area is 100000 pixels tall, so boundingRect limits only the width. The height it returns
    // is whatever the word wrap needs at 888 pixels wide.
    const QRect textArea(margin, 0, width - 2 * margin, 100000);
    const QFontMetrics metrics(font);
    const QRect needed = metrics.boundingRect(textArea, Qt::TextWordWrap | Qt::AlignLeft, readableText);
    const int captionHeight = QFontMetrics(caption).height();
    // Height is the top margin, caption, a 20-pixel gap, the text and the bottom margin. For
    // example, a 21-pixel caption and 102 pixels of text give 56 + 21 + 20 + 102 + 56 = 255.
    // Anything past 4000 is drawn off the image.
    const int height = std::min(4000, margin + captionHeight + 20 + needed.height() + margin);

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0x8a, 0x8f, 0x98));
    painter.setFont(caption);
    // The caption box starts 8 pixels above the top margin. The divider is drawn at its lower
    // edge.
    painter.drawText(QRect(margin, margin - 8, width - 2 * margin, captionHeight), Qt::AlignLeft,
                     QString::fromUtf16(questionCaption));
    painter.setPen(QColor(0xd6, 0xda, 0xe0));
    painter.drawLine(margin, margin + captionHeight, width - margin, margin + captionHeight);
    painter.setPen(QColor(0x1d, 0x1f, 0x24));
    painter.setFont(font);
    painter.drawText(QRect(margin, margin + captionHeight + 20, width - 2 * margin, needed.height() + 4),
                     Qt::TextWordWrap | Qt::AlignLeft, readableText);
    painter.end();
    return image;
}

QByteArray renderQuestionPng(const QString &readableText)
{
    QByteArray png;
    // QBuffer writes straight into png, so the encoded image stays in memory and no file is used.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    renderQuestion(readableText).save(&buffer, "PNG");
    return png;
}

} // namespace cloud
