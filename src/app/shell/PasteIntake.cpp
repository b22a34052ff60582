/*
 * Decodes the image a paste carries and re-encodes it as PNG through ClipboardService; null mime
 * data, no formats, or bytes that fail to decode give no value.
 */
#include "PasteIntake.h"

#include "platform/ClipboardService.h"

#include <QImage>
#include <QMimeData>
#include <QStringList>

namespace PasteIntake {

std::optional<QByteArray> pngData(const QMimeData *mime)
{
    if (!mime || mime->formats().isEmpty())
        return std::nullopt;
    QImage image;
    QString type;
    // Only the first image/ format is tried: if its bytes do not decode, the generic image is not
    // tried either, and the result is empty.
    for (const QString &format : mime->formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            type = format;
            break;
        }
    }
    if (!type.isEmpty()) {
        image.loadFromData(mime->data(type));
    } else if (mime->hasImage()) {
        // The generic image type: whatever image the platform converts for us.
        image = qvariant_cast<QImage>(mime->imageData());
    }
    if (image.isNull())
        return std::nullopt;
    return ClipboardService::pngData(image);
}

} // namespace PasteIntake
