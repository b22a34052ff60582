// What a capture costs on the main thread: the clipboard intake's decode and PNG
// re-encode for typical clipboard contents (a full-HD screenshot, a photo, a copied file).
#include "platform/ClipboardService.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// Screenshot-like: flat panels, text-ish stripes, a gradient; compresses like a real one.
QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 247));
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, QColor(60, 90, 200));
    gradient.setColorAt(1, QColor(140, 60, 200));
    // The top eighth of the image is a horizontal gradient band.
    painter.fillRect(0, 0, width, height / 8, gradient);
    // For 1920×1080, rows start at y = 180 every 22 px up to y < 1060, giving 40 rows of bars;
    // columns start at x = 40 every 97 px up to x < 1720, giving 18 columns. Bar widths vary from
    // 60 to 89 px, so the PNG does not compress trivially.
    for (int y = height / 6; y < height - 20; y += 22) {
        for (int x = 40; x < width - 200; x += 97)
            painter.fillRect(x, y, 60 + (x * y) % 30, 10, QColor(30, 30, 30 + (y % 90)));
    }
    return image;
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Produces the encoded bytes as a clipboard would carry them, in the format named by the
    // caller.
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

void run(benchmark::State &state, const QMimeData &contents)
{
    // Holds the size of the last result only; it is reported once after the loop.
    size_t out = 0;
    for (auto _ : state) {
        auto png = ClipboardService::imageData(contents);
        // Stops the benchmark with an error instead of timing a path that found no image.
        if (!png) {
            state.SkipWithError("no image");
            return;
        }
        out = size_t(png->size());
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = double(out);
}

void BM_PngScreenshot(benchmark::State &state)
{
    QMimeData contents;
    // range(0) and range(1) are the width and height given by each Args pair.
    contents.setData("image/png", encode(screenshot(int(state.range(0)), int(state.range(1))), "png"));
    run(state, contents);
}
BENCHMARK(BM_PngScreenshot)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_JpegPhotoByDeclaredType(benchmark::State &state)
{
    QMimeData contents;
    contents.setData("image/jpeg", encode(screenshot(1920, 1080), "jpeg"));
    run(state, contents);
}
BENCHMARK(BM_JpegPhotoByDeclaredType)->Unit(benchmark::kMillisecond);

void BM_CorruptPngThenJpeg(benchmark::State &state)
{
    QMimeData contents;
    // A PNG signature followed by 4096 filler bytes cannot decode. The benchmark only gets a
    // result if imageData goes on to the jpeg entry.
    contents.setData("image/png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4096, 'x'));
    contents.setData("image/jpeg", encode(screenshot(1920, 1080), "jpeg"));
    run(state, contents);
}
BENCHMARK(BM_CorruptPngThenJpeg)->Unit(benchmark::kMillisecond);

void BM_CopiedPngFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    screenshot(1920, 1080).save(path, "png");
    QMimeData contents;
    // The first URL names a file that is never created and is listed ahead of the real PNG.
    contents.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt"))), QUrl::fromLocalFile(path)});
    run(state, contents);
}
BENCHMARK(BM_CopiedPngFile)->Unit(benchmark::kMillisecond);

void BM_TextOnlyGivesNone(benchmark::State &state)
{
    QMimeData contents;
    contents.setText(QStringLiteral("What is 3x + 5 = 20?"));
    // Text-only contents are expected to give no image, so this loop times the empty result
    // without the no-image check used in run().
    for (auto _ : state)
        benchmark::DoNotOptimize(ClipboardService::imageData(contents));
}
BENCHMARK(BM_TextOnlyGivesNone)->Unit(benchmark::kMicrosecond);

} // namespace
