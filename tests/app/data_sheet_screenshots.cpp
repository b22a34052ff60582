// Screenshots of the backup/restore/export progress sheet, driven by real work on a
// real store: the export and restore sheets while they count, and their outcomes.
//   data_sheet_screenshots <output folder>     (run under Xvfb by scripts/screenshots.sh)
#include "AppContext.h"
#include "DataTransferController.h"
#include "PortabilityFixtures.h"
#include "portability/Backup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

// Polls `done` while running the event loop in 20 ms slices, so the controller's work and the
// window keep moving. Returns false once more than timeoutMs (two minutes by default) has passed.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for `ms` whatever the state, which gives animations and the scene graph time
// to draw before a grab.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Prints the outcome for each file, so the calling script's log shows which shots were written.
bool shoot(QQuickWindow *window, const QString &path)
{
    const bool ok = window->grabWindow().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Without an argument, the output goes to "screenshots" under the working directory, created
    // with its parents.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    QTemporaryDir work;
    // Enough images that the work lasts past the sheet's one-second delay.
    auto store = fixtures::makeLibrary(QDir(work.path()).filePath("store"), 6);
    {
        // Saves in batches: i = 199, 399, …, 999 each end a batch of 200, so five saves write
        // everything. The save after the loop matters only if the count is not a multiple of 200.
        for (int i = 0; i < 1000; ++i) {
            auto *q = new QuestionRecord(fixtures::imageBytes(i, 300 * 1024), QStringLiteral("note %1").arg(i), i % 4,
                                         30, "", "", "");
            q->setTopic(i % 2 ? "Algebra" : "Geometry");
            store->insert(q);
            if (i % 200 == 199)
                store->save();
        }
        store->save();
    }
    AppContext context({.store = store.get()});
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&context)}});
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Lernox
ApplicationWindow {
    id: win
    width: 1200; height: 780; visible: true; title: "Lernox"
    required property AppContext app
    property alias transfer: sheet
    Rectangle { anchors.fill: parent; color: palette.window
        Label { anchors.centerIn: parent; text: "Library"; font.pixelSize: 28; opacity: 0.3 } }
    DataTransferSheet { id: sheet; app: win.app }
}
)",
                    QUrl(QStringLiteral("qrc:/Lernox/qml/DataSheetScreenshots.qml"))); // beside the module's own files
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // The root's `transfer` alias exposes the DataTransferSheet, and its `controller` property is
    // the C++ controller that the steps below drive directly.
    auto *controller =
        window->property("transfer").value<QObject *>()->property("controller").value<DataTransferController *>();
    if (!controller)
        return 1;
    // Lets the window draw its first frames before any work starts.
    settle(300);

    bool ok = true;
    controller->exportTo(QUrl::fromLocalFile(QDir(work.path()).filePath("library")), "json");
    // Waiting for more than 5% progress makes the first shot show a sheet that is counting, not an
    // empty bar. `ok &=` lets a failed step continue, so every later shot is still tried, but the
    // exit code becomes 1.
    ok &= waitUntil([&] { return controller->sheetVisible() && controller->fraction() > 0.05; });
    settle(150);
    ok &= shoot(window, QDir(out).filePath("data-export-progress.png"));
    ok &= waitUntil([&] { return !controller->busy(); });
    settle(150);
    ok &= shoot(window, QDir(out).filePath("data-export-done.png"));
    controller->dismiss();

    const QString backup = QDir(work.path()).filePath("mine.lernox-backup");
    // Written synchronously without progress, so only the restore that follows appears on the
    // sheet.
    lernox::portability::writeBackupFile(store->directory(), backup, lernox::portability::noProgress());
    controller->restoreFrom(QUrl::fromLocalFile(backup));
    ok &= waitUntil([&] { return controller->sheetVisible() && controller->fraction() > 0.05; });
    settle(150);
    ok &= shoot(window, QDir(out).filePath("data-restore-progress.png"));
    ok &= waitUntil([&] { return !controller->busy(); });
    settle(150);
    ok &= shoot(window, QDir(out).filePath("data-restore-ready.png"));
    controller->dismiss();

    // Keeping only the first 100000 bytes makes a cut-off backup that the restore must refuse.
    // Only the end of the work is awaited, since this shot shows the refusal.
    fixtures::writeAll(QDir(work.path()).filePath("broken.lernox-backup"), fixtures::readAll(backup).left(100000));
    controller->restoreFrom(QUrl::fromLocalFile(QDir(work.path()).filePath("broken.lernox-backup")));
    ok &= waitUntil([&] { return !controller->busy(); });
    settle(150);
    ok &= shoot(window, QDir(out).filePath("data-restore-refused.png"));
    return ok ? 0 : 1;
}
