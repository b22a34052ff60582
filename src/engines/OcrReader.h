#pragma once

#include <QImage>
#include <QString>

namespace engines {

// Reads text from an image with Tesseract (English, LSTM). Each thread gets its
// own Tesseract instance, created on first use and kept for the thread's life.
class OcrReader {
public:
    struct Result {
        QString text;       // raw Tesseract output
        int confidence = 0; // mean word confidence 0..100
    };

    // 8-bit greyscale, dark text on light ground, small text scaled up so
    // capital letters are about 30 px high.
    static QImage prepare(const QImage &image);

    Result read(const QImage &image) const;

    // Median height in pixels of the ink runs of text rows (0 without text).
    static int estimateTextHeight(const QImage &grey);
};

} // namespace engines
