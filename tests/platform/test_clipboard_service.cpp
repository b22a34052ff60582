// The clipboard intake over crafted clipboard contents: source order, decode-then-encode
// normalisation to PNG, and falling through on every kind of failure.
#include "platform/ClipboardService.h"

#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A 6x4 GIF (Qt reads GIF but cannot write it).
const unsigned char gifBytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x06, 0x00, 0x04, 0x00, 0xf1, 0x00, 0x00, 0xff,
                                  0x00, 0x00, 0xaa, 0x00, 0x55, 0x55, 0x00, 0xaa, 0x00, 0x00, 0xff, 0x21, 0xf9, 0x04,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00,
                                  0x00, 0x02, 0x07, 0x84, 0x1f, 0xa9, 0xc2, 0x3d, 0x0f, 0x0b, 0x00, 0x3b};

// QByteArray copies the table, and sizeof on the array gives its full length. The reinterpret_cast
// is needed only because the table is unsigned char while QByteArray takes char.
QByteArray gif()
{
    return QByteArray(reinterpret_cast<const char *>(gifBytes), sizeof gifBytes);
}

// A picture with distinct pixels everywhere and some translucency.
QImage picture(int width, int height, int seed)
{
    // ARGB32 is not premultiplied, so the half-transparent columns keep their exact colour
    // channels. For example, seed 1 at (0,0) gives red 1, green 3, blue 1 and alpha 128.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // The & 0xff wraps each channel into 0..255. At x=39, y=29 with seed 1, red is 274&255=18,
        // green is 322&255=66, blue is 1132&255=108, and alpha is 255 because x is not below 3.
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y,
                qRgba((x * 7 + seed) & 0xff, (y * 11 + seed * 3) & 0xff, (x * y + seed) & 0xff, x < 3 ? 128 : 255));
    }
    return image;
}

// Encodes with an explicitly named format into memory. A failed write is a non-fatal expectation
// that reports the writer's error, and the bytes produced so far, possibly none, are still
// returned.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before QImageWriter can write into it.
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// Gives the expected result for formats that lose or alter pixels: whatever Qt's own decoder makes
// of the same bytes, in ARGB32 so difference compares like with like.
QImage decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
}

// Empty when equal, else where they first differ (QImage prints as raw bytes otherwise).
std::string difference(const QImage &actual, const QImage &expected)
{
    // Sizes are checked first, since the pixel loop walks the actual image and would read outside
    // a smaller expected one.
    if (actual.size() != expected.size())
        return "size differs";
    // Both sides are brought to one format, so images decoded into different formats are compared
    // on the same terms.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
        }
    }
    // An empty string means equal, which is why the tests compare the result with "".
    return {};
}

QByteArray corruptPng()
{
    // The standard eight-byte PNG signature followed by 200 filler bytes makes 208 bytes. It looks
    // like PNG by its first bytes, but no valid chunk follows, so decoding it fails.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'x');
}

// Two pictures of different sizes and seeds (40x30 and 24x18), so a test can tell which candidate
// the intake used.
const QImage imageA = picture(40, 30, 1);
const QImage imageB = picture(24, 18, 99);

// Files on disk for the copied-file cases, created once in a temporary directory that is removed
// when the object is destroyed.
struct Files {
    QTemporaryDir dir;
    // image holds imageB as PNG, text holds plain words, corrupt holds corruptPng(), jpeg holds
    // imageA as JPEG, and missing is a path that is never created.
    QString image, text, corrupt, jpeg, missing;

    Files()
    {
        // The space in the name makes the file URL carry an escaped character, which the intake
        // has to turn back into the real path.
        image = dir.filePath(QStringLiteral("copied shot.png"));
        imageB.save(image, "png");
        text = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(text);
        file.open(QIODevice::WriteOnly);
        file.write("just words\n");
        file.close();
        corrupt = dir.filePath(QStringLiteral("broken.png"));
        QFile bad(corrupt);
        bad.open(QIODevice::WriteOnly);
        bad.write(corruptPng());
        bad.close();
        jpeg = dir.filePath(QStringLiteral("photo.jpg"));
        QFile photo(jpeg);
        photo.open(QIODevice::WriteOnly);
        photo.write(encode(imageA, "jpeg"));
        photo.close();
        missing = dir.filePath(QStringLiteral("gone.png"));
    }
};

Files &files()
{
    // A function-local static is built on first use inside a test. The case table can therefore
    // name these paths even though they do not exist at static initialisation.
    static Files instance;
    return instance;
}

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// fill puts the clipboard contents into the QMimeData. expected is called only inside the test, so
// encode and files() run there and not while the table is built.
struct IntakeCase {
    const char *name;
    std::function<void(QMimeData &)> fill;
    std::function<QImage()> expected; // null image: no result expected
};

// GoogleTest uses this to print a case by its name instead of dumping the struct's bytes.
void PrintTo(const IntakeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The null image that marks a case where the intake must return nothing.
QImage none()
{
    return {};
}

const IntakeCase intakeCases[] = {
    // One source each.
    {"ImageObject", [](QMimeData &m) { m.setImageData(imageA); }, [] { return imageA; }},
    {"PngData", [](QMimeData &m) { m.setData("image/png", encode(imageA, "png")); }, [] { return imageA; }},
    // TIFF stores premultiplied alpha, so translucent pixels come back as the decoder sees them.
    {"TiffData", [](QMimeData &m) { m.setData("image/tiff", encode(imageA, "tiff")); },
     [] { return decoded(encode(imageA, "tiff")); }},
    {"JpegData", [](QMimeData &m) { m.setData("image/jpeg", encode(imageA, "jpeg")); },
     [] { return decoded(encode(imageA, "jpeg")); }},
    {"WebpData", [](QMimeData &m) { m.setData("image/webp", encode(imageA, "webp")); },
     [] { return decoded(encode(imageA, "webp")); }},
    {"GifData", [](QMimeData &m) { m.setData("image/gif", gif()); }, [] { return decoded(gif()); }},
    {"BmpData", [](QMimeData &m) { m.setData("image/bmp", encode(imageA, "bmp")); },
     [] { return decoded(encode(imageA, "bmp")); }},
    {"ImageObjectAsBytes", [](QMimeData &m) { m.setData("application/x-qt-image", encode(imageA, "png")); },
     [] { return imageA; }},

    // Order of the sources.
    {"ImageObjectBeforePng",
     [](QMimeData &m) {
         // The PNG is inserted before the image object, yet the image object still wins, so
         // insertion order is not what decides.
         m.setData("image/png", encode(imageB, "png"));
         m.setImageData(imageA);
     },
     [] { return imageA; }},
    {"PngBeforeTiff",
     [](QMimeData &m) {
         // TIFF is inserted first and holds imageB, but the PNG with imageA is expected, so PNG
         // outranks TIFF whatever the order.
         m.setData("image/tiff", encode(imageB, "tiff"));
         m.setData("image/png", encode(imageA, "png"));
     },
     [] { return imageA; }},
    {"TiffBeforeOtherDeclaredTypes",
     [](QMimeData &m) {
         // JPEG is inserted before TIFF, but TIFF is expected to win over the other declared image
         // types.
         m.setData("image/jpeg", encode(imageB, "jpeg"));
         m.setData("image/tiff", encode(imageA, "tiff"));
     },
     [] { return decoded(encode(imageA, "tiff")); }},
    {"DeclaredTypesInDeclaredOrder",
     [](QMimeData &m) {
         // Neither GIF nor JPEG has a fixed rank, so the one declared first, GIF here, is
         // expected.
         m.setData("image/gif", gif());
         m.setData("image/jpeg", encode(imageA, "jpeg"));
     },
     [] { return decoded(gif()); }},
    {"DataBeforeCopiedFiles",
     [](QMimeData &m) {
         // URLs are set before the JPEG data, but data on the clipboard is tried before copied
         // files.
         m.setUrls({fileUrl(files().image)});
         m.setData("image/jpeg", encode(imageA, "jpeg"));
     },
     [] { return decoded(encode(imageA, "jpeg")); }},

    // Failures fall through to the next candidate.
    {"CorruptPngThenJpeg",
     [](QMimeData &m) {
         // A PNG that fails to decode must not end the search; the JPEG behind it is used.
         m.setData("image/png", corruptPng());
         m.setData("image/jpeg", encode(imageA, "jpeg"));
     },
     [] { return decoded(encode(imageA, "jpeg")); }},
    {"CorruptImageObjectThenPng",
     [](QMimeData &m) {
         // Corrupt bytes under the Qt image type are skipped, and the PNG is used instead.
         m.setData("application/x-qt-image", corruptPng());
         m.setData("image/png", encode(imageA, "png"));
     },
     [] { return imageA; }},
    {"CorruptEverywhereThenFile",
     [](QMimeData &m) {
         // Each data entry starts like its format but holds no image, so all of them fail and the
         // copied file supplies imageB.
         m.setData("image/png", corruptPng());
         m.setData("image/tiff", QByteArray("II*\0garbage", 11));
         m.setData("image/webp", QByteArray("RIFF....WEBPnope"));
         m.setUrls({fileUrl(files().image)});
     },
     [] { return imageB; }},
    {"EmptyPngData", [](QMimeData &m) { m.setData("image/png", QByteArray()); }, none},

    // Copied files.
    {"CopiedImageFile", [](QMimeData &m) { m.setUrls({fileUrl(files().image)}); }, [] { return imageB; }},
    {"CopiedTextFile", [](QMimeData &m) { m.setUrls({fileUrl(files().text)}); }, none},
    {"TextFileThenImageFile",
     [](QMimeData &m) {
         // A copied file that is not an image is skipped, and the next URL in the list is tried.
         m.setUrls({fileUrl(files().text), fileUrl(files().image)});
     },
     [] { return imageB; }},
    {"MissingAndCorruptFilesThenJpegFile",
     [](QMimeData &m) {
         // A missing file and an undecodable one are both passed over in list order until the JPEG
         // file decodes.
         m.setUrls({fileUrl(files().missing), fileUrl(files().corrupt), fileUrl(files().jpeg)});
     },
     [] { return decoded(encode(imageA, "jpeg")); }},
    {"GnomeCopiedFiles",
     [](QMimeData &m) {
         // The payload is the word copy on the first line, then one encoded URL per line. The text
         // file is skipped, and the image file is used.
         m.setData("x-special/gnome-copied-files",
                   "copy\n" + fileUrl(files().text).toEncoded() + "\n" + fileUrl(files().image).toEncoded());
     },
     [] { return imageB; }},
    {"NautilusClipboardText",
     [](QMimeData &m) {
         // The same file list carried as plain text under a marker line must still be recognised
         // as copied files.
         m.setText(QStringLiteral("x-special/nautilus-clipboard\ncopy\n") +
                   QString::fromLatin1(fileUrl(files().image).toEncoded()) + QStringLiteral("\n"));
     },
     [] { return imageB; }},
    {"RemoteUrlIsNotAFile", [](QMimeData &m) { m.setUrls({QUrl(QStringLiteral("http://127.0.0.1/a.png"))}); }, none},
    {"FilePathAsPlainText", [](QMimeData &m) { m.setText(files().image); }, none},

    // Nothing usable.
    {"Empty", [](QMimeData &) {}, none},
    {"TextOnly", [](QMimeData &m) { m.setText(QStringLiteral("What is 3x + 5 = 20?")); }, none},
    {"HtmlOnly", [](QMimeData &m) { m.setHtml(QStringLiteral("<img src=\"a.png\">")); }, none},
    {"PngBytesUnderUndeclaredType", [](QMimeData &m) { m.setData("application/octet-stream", encode(imageA, "png")); },
     none},
};

// A parameterised fixture that runs the one test below once per intakeCases entry.
class IntakeTest : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(IntakeTest, ReturnsFreshPngOfTheFirstUsableCandidate)
{
    const IntakeCase &c = GetParam();
    QMimeData contents;
    c.fill(contents);
    const std::optional<QByteArray> png = ClipboardService::imageData(contents);
    const QImage expected = c.expected();
    // A null expectation means the intake must report no image at all, not an empty PNG.
    if (expected.isNull()) {
        EXPECT_FALSE(png.has_value());
        return;
    }
    ASSERT_TRUE(png.has_value());
    // Checking the PNG signature proves the result was re-encoded, not passed through in its
    // source format, for example JPEG.
    ASSERT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
    // The format is given explicitly, so a non-PNG result cannot be decoded by detection.
    const QImage result = QImage::fromData(*png, "png");
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(difference(result, expected), "");
}

// The case name becomes the test name. This works only because every name in the table is unique
// and uses only letters and digits.
INSTANTIATE_TEST_SUITE_P(Sources, IntakeTest, ::testing::ValuesIn(intakeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ClipboardServiceTest, LargeImageKeepsItsPixelSize)
{
    // 3840x2160 checks that a large picture is neither scaled nor cropped on its way to PNG.
    QImage big(3840, 2160, QImage::Format_RGB32);
    big.fill(qRgb(20, 140, 220));
    big.setPixel(3839, 2159, qRgb(255, 0, 0));
    QMimeData contents;
    contents.setData("image/jpeg", encode(big, "jpeg"));
    const auto png = ClipboardService::imageData(contents);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png, "png").size(), QSize(3840, 2160));
}

TEST(ClipboardServiceTest, PngDataOfNullImageIsNone)
{
    // A null image has nothing to encode, so pngData must return no value rather than empty bytes.
    EXPECT_FALSE(ClipboardService::pngData(QImage()).has_value());
}

TEST(ClipboardServiceTest, PngDataKeepsDeepColour)
{
    // RGBA64 has 16 bits per channel. If the image were reduced to 8 bits, 0x1234 would come back
    // as 0x1212, and the rgba64 comparison would fail.
    QImage deep(5, 3, QImage::Format_RGBA64);
    deep.fill(QColor::fromRgba64(0x1234, 0xabcd, 0x0101, 0xffff));
    const auto png = ClipboardService::pngData(deep);
    ASSERT_TRUE(png.has_value());
    const QImage back = QImage::fromData(*png, "png");
    EXPECT_EQ(back.size(), QSize(5, 3));
    EXPECT_EQ(back.pixelColor(2, 1).rgba64(), QColor::fromRgba64(0x1234, 0xabcd, 0x0101, 0xffff).rgba64());
}

// The offscreen platform keeps an in-process clipboard, so this goes through QClipboard itself.
TEST(ClipboardServiceTest, ReadsTheApplicationClipboardAfresh)
{
    // The clipboard is set through QClipboard, so the test goes through the same path as the
    // running application.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setImage(imageA);
    auto png = ClipboardService::imageData();
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(difference(QImage::fromData(*png, "png"), imageA), "");

    // Replacing the image with text must make the next call report nothing, so each call has to
    // read the clipboard again rather than keep an earlier result.
    clipboard->setText(QStringLiteral("now only text"));
    EXPECT_FALSE(ClipboardService::imageData().has_value());

    clipboard->clear();
    EXPECT_FALSE(ClipboardService::imageData().has_value());
}

} // namespace

// A grey image that carries a colour space (as a grey PNG with gamma or sRGB chunks does)
// is written, and read back, without a libpng warning, with the same pixels.
TEST(ClipboardServiceTest, GreyPngReadsBackWithoutWarnings)
{
    for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_Indexed8}) {
        // Grey values are x*30+y, which is at most 6*30+3=183 on this 7x4 image, so every value
        // fits in 8 bits before conversion.
        QImage grey(7, 4, QImage::Format_Grayscale8);
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                grey.setPixel(x, y, qRgb(x * 30 + y, x * 30 + y, x * 30 + y));
        grey = grey.convertToFormat(format);
        // The sRGB colour space is what makes the writer emit colour chunks for a grey PNG, which
        // is the case this test is about.
        grey.setColorSpace(QColorSpace::SRgb);
        // Static so the capture-less lambda below can reach it, since a Qt message handler is a
        // plain function pointer.
        static QStringList warnings;
        warnings.clear();
        // The handler spans both writing and reading back, so warnings from either are caught.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings << message; });
        const auto png = ClipboardService::pngData(grey);
        const QImage back = png ? QImage::fromData(*png, "png") : QImage();
        // The previous handler is restored before any ASSERT, because a failing ASSERT returns
        // from the test and would otherwise leave this handler installed.
        qInstallMessageHandler(previous);
        ASSERT_TRUE(png.has_value());

        EXPECT_TRUE(warnings.isEmpty()) << format << ": " << warnings.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(back.size(), grey.size());
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                EXPECT_EQ(back.pixelColor(x, y).rgba64(), grey.pixelColor(x, y).rgba64())
                    << format << " " << x << "," << y;
    }
}
