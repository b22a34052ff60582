#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace cloud {

struct ImageLimits {
    qint64 maxBytes = 10 * 1024 * 1024;
    qint64 maxPixels = 40'000'000;
};

// Why an uploaded image was not taken; status is the HTTP status to answer with.
struct ImageRejection {
    int status;
    QString message;
};

// Decodes question image bytes, checking the declared size before any pixel is
// decoded, so a small file that claims huge dimensions costs nothing. Raster formats
// only. Safe to call from worker threads.
QImage decodeQuestionImage(const QByteArray &bytes, const ImageLimits &limits, ImageRejection *rejection);

QString imageTooLargeMessage();

} // namespace cloud
