#pragma once

#include <QByteArray>
#include <optional>

class QMimeData;

// The paste command of the main window: the first image type the paste
// declares (or the generic image) decoded and re-encoded as PNG; none otherwise.
namespace PasteIntake {
std::optional<QByteArray> pngData(const QMimeData *mime);
}
