// The composition root of the desktop application.
#include "AccountBackend.h"
#include "AppServices.h"
#include "AppWindows.h"
#include "DesktopAppearance.h"
#include "CaptureRequests.h"
#include "QuestionAnalysis.h"
#include "RelativeTime.h"
#include "StudySession.h"
#include "ThumbnailCache.h"
#include "core/Error.h"
#include "core/StudyStore.h"
#include "platform/ClipboardService.h"
#include "platform/GlobalHotKeyManager.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

#include "CloudAdapters.h"
#include "cloud/AppwriteService.h"
#include "cloud/OpenRouterService.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lernox"));
    QApplication::setApplicationName(QStringLiteral("Lernox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lernox"));
    QApplication::setDesktopFileName(QStringLiteral("lernox"));

    // 1. The local store; without it there is nothing to work with.
    std::unique_ptr<StudyStore> store;
    try {
        store = StudyStore::open(StudyStore::defaultDirectory());
    } catch (const lernox::Error &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Lernox"),
                              QStringLiteral("Could not create the Lernox database: ") + e.description());
        return 1;
    }

    // 2. The application icon; a missing or unreadable one is ignored.
    const QIcon icon(QStringLiteral(":/Lernox/packaging/lernox.svg"));
    if (!icon.isNull() && !icon.pixmap(64).isNull())
        QApplication::setWindowIcon(icon);

    // 3. The global capture hot key, held for the life of the process; it posts the
    // same notification as the menu command.
    GlobalHotKeyManager &hotKey = GlobalHotKeyManager::shared();
    QObject::connect(&hotKey, &GlobalHotKeyManager::captureQuestion, CaptureRequests::instance(),
                     &CaptureRequests::post);
    hotKey.start();

    AppServices &services = AppServices::shared();
    services.store = store.get();
    // The shared cloud service starts restoring the previous session on first use.
    static AppwriteAccountBackend account(AppwriteService::shared());
    static OpenRouterQuestionAnalysis analysis(OpenRouterService::shared());
    services.account = &account;
    services.analysis = &analysis;
    services.clipboardImage = [] { return ClipboardService::imageData(); };
    StudySession session;
    RelativeTime relativeTime;
    ThumbnailCache thumbnails(store.get());
    services.session = &session;
    services.relativeTime = &relativeTime;

    // Light or dark as the desktop prefers, before the first window shows.
    static DesktopAppearance appearance(QDBusConnection::sessionBus());
    appearance.start();

    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("thumbnail"), thumbnails.createProvider());
    // Each main window registers itself with AppWindows, which keeps the hot key's
    // window the last active one.
    engine.load(AppWindows::mainWindowUrl());
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
