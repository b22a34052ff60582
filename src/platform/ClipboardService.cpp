#include "ClipboardService.h"

#include "WaylandSession.h"

#include <algorithm>

#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace ClipboardService {
namespace {

// A type conforms to the generic image type when it, or one of its ancestors, is image/*.
bool conformsToImage(const QMimeType &type)
{
    if (!type.isValid())
        return false;
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(),
                       [](const QString &name) { return name.startsWith(QLatin1String("image/")); });
}

// Decodes by content; the declared type only helps formats without a signature (e.g. TGA).
QImage decode(const QByteArray &bytes, const QMimeType &declared = {})
{
    if (bytes.isEmpty())
        return {};
    QImage image = QImage::fromData(bytes);
    if (image.isNull() && declared.isValid()) {
        const QStringList suffixes = declared.suffixes();
        for (const QString &suffix : suffixes) {
            image = QImage::fromData(bytes, suffix.toLatin1().constData());
            if (!image.isNull())
                break;
        }
    }
    return image;
}

std::optional<QByteArray> convert(const QImage &image)
{
    return image.isNull() ? std::nullopt : pngData(image);
}

// Step 1: the clipboard's image object (first one only).
std::optional<QByteArray> fromImageObject(const QMimeData &contents)
{
    if (!contents.hasImage())
        return std::nullopt;
    const QVariant object = contents.imageData();
    if (object.metaType().id() == QMetaType::QByteArray)
        return convert(decode(object.toByteArray()));
    if (!object.canConvert<QImage>())
        return std::nullopt;
    return convert(qvariant_cast<QImage>(object));
}

// Step 2: typed PNG, then TIFF data.
std::optional<QByteArray> fromTypedData(const QMimeData &contents)
{
    for (const char *type : {"image/png", "image/tiff"}) {
        const QString name = QString::fromLatin1(type);
        if (!contents.hasFormat(name))
            continue;
        if (auto png = convert(decode(contents.data(name))))
            return png;
    }
    return std::nullopt;
}

// Step 3: every declared type that is a known image type, in declared order.
std::optional<QByteArray> fromDeclaredTypes(const QMimeData &contents)
{
    const QMimeDatabase db;
    const QStringList formats = contents.formats();
    for (const QString &format : formats) {
        const QMimeType type = db.mimeTypeForName(format);
        if (!conformsToImage(type))
            continue;
        if (auto png = convert(decode(contents.data(format), type)))
            return png;
    }
    return std::nullopt;
}

// File URLs as copied by file managers: text/uri-list, GNOME's copied-files target
// ("copy\nfile://..."), and newer Nautilus' text form ("x-special/nautilus-clipboard\ncopy\nfile://...").
QList<QUrl> copiedFileUrls(const QMimeData &contents)
{
    QList<QUrl> urls;
    auto add = [&urls](const QUrl &url) {
        if (url.isLocalFile() && !urls.contains(url))
            urls.append(url);
    };
    auto addLines = [&add](const QByteArray &text) {
        const QList<QByteArray> lines = text.split('\n');
        for (const QByteArray &line : lines) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("file:"))
                add(QUrl::fromEncoded(trimmed));
        }
    };
    if (contents.hasUrls()) {
        const QList<QUrl> listed = contents.urls();
        for (const QUrl &url : listed)
            add(url);
    }
    const QString gnome = QStringLiteral("x-special/gnome-copied-files");
    if (contents.hasFormat(gnome))
        addLines(contents.data(gnome));
    if (contents.hasText()) {
        const QByteArray text = contents.text().toUtf8();
        if (text.startsWith("x-special/nautilus-clipboard\n"))
            addLines(text);
    }
    return urls;
}

// Step 4: copied files whose content type is an image.
std::optional<QByteArray> fromCopiedFiles(const QMimeData &contents)
{
    const QMimeDatabase db;
    const QList<QUrl> urls = copiedFileUrls(contents);
    for (const QUrl &url : urls) {
        const QFileInfo file(url.toLocalFile());
        // A file that is gone or unreadable has no content type to go by.
        if (!file.isFile() || !file.isReadable())
            continue;
        if (!conformsToImage(db.mimeTypeForFile(file)))
            continue;
        QImageReader reader(file.filePath());
        if (auto png = convert(reader.read()))
            return png;
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> imageData()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Under Wayland the application's own view of the clipboard is only current while it has
    // the keyboard; the compositor's data control tells the truth at any time. What this
    // process copied itself is read from Qt, which serves it (and could not while we wait).
    if (!clipboard->ownsClipboard()) {
        if (const auto selection = WaylandSession::readSelection())
            return imageData(*selection->contents);
    }
    const QMimeData *contents = clipboard->mimeData(QClipboard::Clipboard);
    if (!contents)
        return std::nullopt;
    return imageData(*contents);
}

std::optional<QByteArray> imageData(const QMimeData &contents)
{
    for (auto source : {fromImageObject, fromTypedData, fromDeclaredTypes, fromCopiedFiles}) {
        if (auto png = source(contents))
            return png;
    }
    return std::nullopt;
}

std::optional<QByteArray> pngData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt only knows RGB colour spaces: written into a grey PNG, such a profile makes
    // every reader warn ("RGB color space not permitted on grayscale PNG"). Grey pixels
    // need none, so it is left out; the pixels stay as they are.
    QImage toWrite = image;
    const QImage::Format format = image.format();
    const bool greyFormat = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    const bool palette = format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
        format == QImage::Format_MonoLSB; // grey when its colour table is (cheap to check)
    if (toWrite.colorSpace().isValid() && (greyFormat || (palette && image.isGrayscale())))
        toWrite.setColorSpace(QColorSpace());
    if (!writer.write(toWrite) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace ClipboardService
