#pragma once

#include <QByteArray>
#include <optional>

class QImage;
class QMimeData;

// Turns whatever the student copied into one normalised form, PNG bytes, or none.
// Stateless; every failure yields none, never an error.
namespace ClipboardService {

// The first usable image on the system clipboard, freshly encoded as PNG.
// Main thread only (the clipboard is); none without a QGuiApplication.
std::optional<QByteArray> imageData();

// The same search over given clipboard contents; imageData() passes the system clipboard's.
std::optional<QByteArray> imageData(const QMimeData &contents);

// PNG encoding of a decoded image at its own pixel size, or none.
std::optional<QByteArray> pngData(const QImage &image);

} // namespace ClipboardService
