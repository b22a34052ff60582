/*
 * Checks uploaded bytes and decodes them into a QImage, or rejects them with an HTTP-style status
 * and a message for the user. Too many bytes or pixels gives 413; anything unreadable or outside
 * the listed raster formats gives 400. The format and dimensions come from the reader's header
 * probe, so an oversized image is refused before it is fully decoded.
 */
#include "ImageIntake.h"

#include <QBuffer>
#include <QImageReader>

namespace cloud {

QString imageTooLargeMessage()
{
    return QStringLiteral("The image is larger than 10 MB. Please capture just the question.");
}

QImage decodeQuestionImage(const QByteArray &bytes, const ImageLimits &limits, ImageRejection *rejection)
{
    // A null QImage is the failure signal; the status and message are written only when the caller
    // passes a rejection.
    const auto refuse = [&](int status, const QString &message) {
        if (rejection)
            *rejection = {status, message};
        return QImage();
    };
    if (bytes.size() > limits.maxBytes)
        return refuse(413, imageTooLargeMessage());
    const QString unreadable =
        QStringLiteral("The image could not be read. Please copy the question as a PNG or JPEG image.");

    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The format is taken from the content, not a file name, and is compared in lowercase against
    // this list.
    static const QList<QByteArray> rasterFormats = {"png", "jpeg", "jpg", "webp", "bmp", "gif"};
    if (!reader.canRead() || !rasterFormats.contains(reader.format().toLower()))
        return refuse(400, unreadable);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse(400, unreadable);
    // The product is widened to 64 bits: for 50000 x 50000 it is 2.5 billion, which would overflow
    // an int.
    if (qint64(size.width()) * qint64(size.height()) > limits.maxPixels)
        return refuse(413, QStringLiteral("The image has more than 40 megapixels. Please capture just the question."));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return refuse(400, unreadable);
    return image;
}

} // namespace cloud
