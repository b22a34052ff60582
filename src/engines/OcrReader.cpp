#include "OcrReader.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <tesseract/baseapi.h>

namespace engines {
namespace {

// Tesseract reads best at a cap height of about 20-40 px.
constexpr int targetTextHeight = 30;
constexpr int maxScale = 4;
// Keep scaled images within bounds that stay fast (the server limits its input too).
constexpr qint64 maxScaledPixels = 12'000'000;

struct TesseractDeleter {
    void operator()(tesseract::TessBaseAPI *api) const
    {
        api->End();
        delete api;
    }
};

tesseract::TessBaseAPI &threadEngine()
{
    thread_local std::unique_ptr<tesseract::TessBaseAPI, TesseractDeleter> engine;
    if (!engine) {
        auto api = std::unique_ptr<tesseract::TessBaseAPI, TesseractDeleter>(new tesseract::TessBaseAPI);
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw std::runtime_error("Tesseract could not load its English data (tesseract-ocr-eng).");
        api->SetPageSegMode(tesseract::PSM_AUTO);
        // Keep inter-word spaces as printed, and no debug files.
        api->SetVariable("preserve_interword_spaces", "0");
        api->SetVariable("debug_file", "/dev/null");
        engine = std::move(api);
    }
    return *engine;
}

} // namespace

int OcrReader::estimateTextHeight(const QImage &grey)
{
    // Row profile: a row is "ink" when it has a few dark pixels. Runs of ink rows are
    // text lines; their median height approximates the line height.
    const int w = grey.width();
    const int h = grey.height();
    if (w == 0 || h == 0)
        return 0;
    std::vector<int> runs;
    int run = 0;
    const int minInk = std::max(2, w / 400);
    for (int y = 0; y < h; ++y) {
        const uchar *row = grey.constScanLine(y);
        int dark = 0;
        for (int x = 0; x < w; ++x)
            dark += row[x] < 128;
        if (dark >= minInk) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        runs.push_back(run);
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](int r) { return r < 3; }), runs.end());
    if (runs.empty())
        return 0;
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

QImage OcrReader::prepare(const QImage &image)
{
    if (image.isNull())
        return {};
    // Transparent screenshots: flatten onto white, so transparent pixels do not read as black.
    QImage flat = image;
    if (flat.hasAlphaChannel()) {
        QImage white(flat.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QImage argb = flat.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb *src = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            QRgb *dst = reinterpret_cast<QRgb *>(white.scanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                const int a = qAlpha(src[x]);
                auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
                dst[x] = qRgb(mix(qRed(src[x])), mix(qGreen(src[x])), mix(qBlue(src[x])));
            }
        }
        flat = white;
    }
    // Clipboard PNGs may be 16-bit per channel; Tesseract wants 8-bit.
    QImage grey = flat.convertToFormat(QImage::Format_Grayscale8);

    // Dark mode: light text on a dark ground reads better inverted.
    qint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            sum += row[x];
    }
    const qint64 pixels = qint64(grey.width()) * grey.height();
    if (pixels > 0 && sum / pixels < 110)
        grey.invertPixels();

    const int textHeight = estimateTextHeight(grey);
    if (textHeight > 0 && textHeight < targetTextHeight) {
        double scale = std::min<double>(maxScale, double(targetTextHeight) / textHeight);
        const double limit = std::sqrt(double(maxScaledPixels) / double(std::max<qint64>(1, pixels)));
        scale = std::min(scale, limit);
        if (scale > 1.15)
            grey = grey.scaled(qRound(grey.width() * scale), qRound(grey.height() * scale), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    }
    return grey;
}

OcrReader::Result OcrReader::read(const QImage &image) const
{
    const QImage grey = prepare(image);
    if (grey.isNull() || grey.width() < 3 || grey.height() < 3)
        return {};
    tesseract::TessBaseAPI &api = threadEngine();
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(300);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    Result result;
    result.text = text ? QString::fromUtf8(text.get()) : QString();
    result.confidence = api.MeanTextConf();
    api.Clear();
    return result;
}

} // namespace engines
