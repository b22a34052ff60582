/*
 * Tests the shell's root controller and paste intake. The controller's state follows a fake
 * account from restoring to signed out to signed in; its sidebar rows and selection index depend
 * on whether the user is an admin, and selection accepts only known destination keys. Capture
 * reads the clipboard through an injected function, opening a capture sheet with a fresh id or an
 * alert when there is no image, while pasting never replaces an open sheet or alert. Each test
 * builds its own account and controller, and the clipboard reader captures local variables so a
 * test can change what it returns and count its reads.
 */
#include "app/shell/AppDestination.h"
#include "app/shell/CaptureRequests.h"
#include "Fakes.h"
#include "app/shell/PasteIntake.h"
#include "app/shell/RootController.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// An 8×6 single-colour image in the given format; the paste intake test checks that size survives
// conversion.
QByteArray encoded(const char *format)
{
    return encodedImage(QSize(8, 6), QColor(200, 30, 60), format);
}

// Takes each row's "title" so sidebar lists compare as plain strings.
QStringList titles(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &r : rows)
        out.append(r.toMap().value("title").toString());
    return out;
}

TEST(RootView, StatesFollowTheAccount)
{
    FakeAccount account;
    // No clipboard reader and no capture requests: these tests never capture.
    RootController root(&account, {}, nullptr);
    EXPECT_EQ(root.state(), RootController::State::Restoring);
    account.finishRestoring();
    EXPECT_EQ(root.state(), RootController::State::SignedOut);
    account.setSignedIn();
    EXPECT_EQ(root.state(), RootController::State::SignedIn);
}

TEST(RootView, SidebarListsAdminOnlyForAdmins)
{
    FakeAccount account;
    RootController root(&account, {}, nullptr);
    account.setSignedIn(false);
    EXPECT_EQ(titles(root.destinations()), QStringList({"Today", "Questions", "Question Bank", "Practice", "Stats"}));
    account.setSignedIn(true);
    EXPECT_EQ(titles(root.destinations()),
              QStringList({"Today", "Questions", "Question Bank", "Practice", "Stats", "Admin"}));
    EXPECT_EQ(root.destinations().last().toMap().value("symbol").toString(), "lock.shield.fill");
}

// The sidebar's row of the selection: Admin has a row only while the user is an admin.
TEST(RootView, SelectionIndexFollowsTheVisibleRows)
{
    FakeAccount account;
    RootController root(&account, {}, nullptr);
    account.setSignedIn(true);
    // A new selection sits on the first row; "admin" is the sixth row, index 5, while the user is
    // an admin.
    EXPECT_EQ(root.selectionIndex(), 0);
    root.setSelection("admin");
    EXPECT_EQ(root.selectionIndex(), 5);
    QSignalSpy changes(&root, &RootController::selectionChanged);
    // Losing admin removes that row, so the index becomes -1 and at least one selectionChanged is
    // emitted.
    account.setSignedIn(false);
    EXPECT_EQ(root.selectionIndex(), -1);
    EXPECT_GE(changes.count(), 1);
    // Row 3 is "Practice", whose key is "quiz".
    root.setSelectionIndex(3);
    EXPECT_EQ(root.selection(), "quiz");
    // -1 and 9 (past the five non-admin rows) name no row, so both leave the selection unchanged.
    root.setSelectionIndex(-1); // no row: the selection stays
    root.setSelectionIndex(9);
    EXPECT_EQ(root.selection(), "quiz");
}

TEST(RootView, DestinationsFromKeys)
{
    // Keys match exactly: the capitalised key, a row title and the empty string give no
    // destination.
    const QList<std::pair<QString, std::optional<AppDestination>>> cases{
        {"bank", AppDestination::Bank},  {"admin", AppDestination::Admin},
        {"home", AppDestination::Home},  {"Admin", std::nullopt}, // keys are exact
        {"Question Bank", std::nullopt},                          // a title is not a key
        {"settings", std::nullopt},      {"", std::nullopt},
    };
    for (const auto &[key, expected] : cases)
        EXPECT_EQ(AppDestinations::fromKey(key), expected) << key.toStdString();
}

// The screen area loads one view per destination, so a key that names none is refused.
TEST(RootView, SelectionKeepsOnlyDestinationKeys)
{
    FakeAccount account;
    RootController root(&account, {}, nullptr);
    account.setSignedIn(true);
    root.setSelection("stats");
    QSignalSpy changes(&root, &RootController::selectionChanged);
    // An unknown key and a wrongly capitalised one are both refused without a selectionChanged
    // signal.
    for (const QString &bad : {QStringLiteral("settings"), QStringLiteral("Stats")}) {
        root.setSelection(bad);
        EXPECT_EQ(root.selection(), "stats") << bad.toStdString();
    }
    EXPECT_EQ(changes.count(), 0);
    root.setSelection("bank");
    EXPECT_EQ(root.selection(), "bank");
    EXPECT_EQ(changes.count(), 1);
}

TEST(RootView, SelectionStartsAtHomeAndSurvivesSignOut)
{
    FakeAccount account;
    RootController root(&account, {}, nullptr);
    account.setSignedIn();
    EXPECT_EQ(root.selectionTitle(), "Today");
    root.setSelection("stats");
    // finishRestoring here returns the account to signed out; the selection survives it and the
    // next sign-in.
    account.finishRestoring(); // signed out
    account.setSignedIn();
    EXPECT_EQ(root.selection(), "stats");
    // An empty selection shows the home title.
    root.setSelection("");
    EXPECT_EQ(root.selectionTitle(), "Today"); // no selection shows home
}

TEST(RootView, CaptureWithoutImageShowsTheAlertAndWithImageAFreshSheet)
{
    FakeAccount account;
    std::optional<QByteArray> clipboard;
    int reads = 0;
    RootController root(
        &account,
        [&] {
            ++reads;
            return clipboard;
        },
        nullptr);
    account.setSignedIn();
    // An empty clipboard raises the alert and leaves no pending capture.
    root.capture();
    EXPECT_TRUE(root.clipboardError());
    EXPECT_TRUE(root.pendingCaptureId().isEmpty());
    root.dismissClipboardAlert();
    EXPECT_FALSE(root.clipboardError());

    clipboard = encoded("PNG");
    root.capture();
    EXPECT_FALSE(root.clipboardError());
    const QString first = root.pendingCaptureId();
    EXPECT_FALSE(first.isEmpty());
    ASSERT_TRUE(root.captureSheet());
    EXPECT_EQ(root.captureSheet()->imageBytes(), *clipboard);

    // Each capture gets a new id; closing the replaced first id leaves the second pending.
    root.capture(); // replaces the open sheet, same bytes, new identity
    const QString second = root.pendingCaptureId();
    EXPECT_NE(first, second);
    root.closeCapture(first); // the replaced sheet going away changes nothing
    EXPECT_EQ(root.pendingCaptureId(), second);
    root.closeCapture(second);
    EXPECT_TRUE(root.pendingCaptureId().isEmpty());
    // Three captures read the clipboard three times; closing and dismissing read nothing.
    EXPECT_EQ(reads, 3);
}

TEST(RootView, NotificationIsObservedOnlyWhenSignedIn)
{
    FakeAccount account;
    CaptureRequests requests;
    int reads = 0;
    RootController root(
        &account,
        [&] {
            ++reads;
            return std::optional<QByteArray>();
        },
        &requests);
    // Requests posted while restoring or signed out are dropped without reading the clipboard;
    // only the signed-in one reads it, and its empty result raises the alert.
    requests.post(); // restoring: lost
    account.finishRestoring();
    requests.post(); // signed out: lost
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(root.clipboardError());
    account.setSignedIn();
    requests.post();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(root.clipboardError());
}

TEST(RootView, FailedPasteIsSilent)
{
    FakeAccount account;
    RootController root(&account, {}, nullptr);
    account.setSignedIn();
    // Unlike capture(), a paste with no image raises no alert.
    root.pasteImage(std::nullopt);
    EXPECT_FALSE(root.clipboardError());
    EXPECT_TRUE(root.pendingCaptureId().isEmpty());
    root.pasteImage(encoded("PNG"));
    EXPECT_FALSE(root.pendingCaptureId().isEmpty());
}

// Ctrl+V under an open sheet or alert must not throw the capture away; the hot key and the
// menu command (capture()) still replace the sheet.
TEST(RootView, PasteUnderAnOpenSheetOrAlertChangesNothing)
{
    FakeAccount account;
    std::optional<QByteArray> clipboard;
    RootController root(
        &account, [&] { return clipboard; }, nullptr);
    account.setSignedIn();
    root.pasteImage(encoded("PNG"));
    const QString open = root.pendingCaptureId();
    ASSERT_FALSE(open.isEmpty());
    // While a sheet is open a second paste is ignored, keeping the first image; capture() below
    // still replaces it.
    root.pasteImage(encoded("JPG"));
    EXPECT_EQ(root.pendingCaptureId(), open);
    ASSERT_TRUE(root.captureSheet());
    EXPECT_EQ(root.captureSheet()->imageBytes(), encoded("PNG"));

    clipboard = encoded("PNG");
    root.capture();
    EXPECT_NE(root.pendingCaptureId(), open);
    root.closeCapture(root.pendingCaptureId());

    clipboard.reset();
    // With the alert showing, a paste is ignored as well.
    root.capture(); // the alert
    ASSERT_TRUE(root.clipboardError());
    root.pasteImage(encoded("PNG"));
    EXPECT_TRUE(root.pendingCaptureId().isEmpty());
}

TEST(PasteIntake, ImagesBecomePngAndTextIsIgnored)
{
    QMimeData text;
    text.setText("x^2 - 5x + 6");
    // Text, empty data and a null pointer all give no image.
    EXPECT_EQ(PasteIntake::pngData(&text), std::nullopt);
    QMimeData empty;
    EXPECT_EQ(PasteIntake::pngData(&empty), std::nullopt);
    EXPECT_EQ(PasteIntake::pngData(nullptr), std::nullopt);

    for (const char *format : {"PNG", "JPEG", "BMP"}) {
        QMimeData mime;
        // The MIME type is "image/" plus the lower-cased format, such as image/jpeg.
        mime.setData(QStringLiteral("image/") + QString::fromLatin1(format).toLower(), encoded(format));
        const auto png = PasteIntake::pngData(&mime);
        ASSERT_TRUE(png.has_value()) << format;
        // Whatever the input format, the output begins with the PNG header and decodes back to
        // 8×6.
        EXPECT_TRUE(png->startsWith("\x89PNG")) << format;
        const QImage back = QImage::fromData(*png);
        EXPECT_EQ(back.size(), QSize(8, 6)) << format;
    }
    QMimeData broken;
    // Bytes that do not decode as an image give nothing, even under an image type.
    broken.setData("image/png", "not really");
    EXPECT_EQ(PasteIntake::pngData(&broken), std::nullopt);
}

} // namespace
