// The composition root of the desktop application: every service is built here,
// gathered in one AppContext and handed to the windows.
#include "AppContext.h"
#include "AppWindows.h"
#include "AutomaticBackups.h"
#include "CloudAdapters.h"
#include "DesktopAppearance.h"
#include "RelativeTime.h"
#include "StudySession.h"
#include "ThumbnailCache.h"
#include "cloud/AppwriteService.h"
#include "cloud/CloudConfig.h"
#include "cloud/OpenRouterService.h"
#include "cloud/SessionStore.h"
#include "core/Error.h"
#include "net/HttpClient.h"
#include "platform/ClipboardService.h"
#include "platform/GlobalHotKeyManager.h"
#include "portability/Backup.h"
#include "store/StudyStore.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lernox"));
    QApplication::setApplicationName(QStringLiteral("Lernox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lernox"));
    QApplication::setDesktopFileName(QStringLiteral("lernox"));

    // Everything below is destroyed in reverse order, the QML engine first and the
    // services after it, all before the application object.

    // The local store; without it there is nothing to work with.
    // Held for the life of the process, released only after the store has closed: a restore
    // is put in place only when no other Lernox (the one that restarted for it) still has
    // the store open.
    const QString dataFolder = StudyStore::defaultDirectory();
    QDir().mkpath(dataFolder);
    QLockFile storeLock(QDir(dataFolder).filePath(QStringLiteral("Lernox.lock")));
    const bool onlyInstance = storeLock.tryLock(30000);
    std::unique_ptr<StudyStore> store;
    try {
        // A restore made ready in the last run takes the store's place before it opens,
        // and a store about to be migrated is backed up first.
        if (onlyInstance)
            lernox::portability::finishPendingRestore(dataFolder);
        lernox::portability::backupBeforeMigration(dataFolder, StudyStore::userVersion);
        store = StudyStore::open(dataFolder);
    } catch (const lernox::Error &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Lernox"),
                              QStringLiteral("Could not create the Lernox database: ") + e.description());
        return 1;
    }

    // The application icon; a missing or unreadable one is ignored.
    const QIcon icon(QStringLiteral(":/Lernox/packaging/lernox.svg"));
    if (!icon.isNull() && !icon.pixmap(64).isNull())
        QApplication::setWindowIcon(icon);

    // The cloud service with the build-time endpoint, the real HTTP client and the
    // keyring; it starts restoring the previous session once the event loop runs.
    AppwriteService cloud(
        CloudConfig::endpoint(), CloudConfig::project(), CloudConfig::functionId(), std::make_shared<net::HttpClient>(),
        std::make_shared<KeychainSessionStore>(QStringLiteral("Lernox"), QStringLiteral("cloud-session"),
                                               KeychainSessionStore::defaultFallbackPath()));
    OpenRouterService router(cloud);
    AppwriteAccountBackend account(cloud);
    OpenRouterQuestionAnalysis analysis(router);
    AppwritePracticeCloud practiceCloud(cloud);
    AppwriteBankCloud bankCloud(cloud);
    AppwriteAdminCloud adminCloud(cloud);

    // Today's backup, made off the main thread a few seconds after start and checked hourly.
    AutomaticBackups backups(store.get());
    backups.start();

    // The study-session preferences every window shares, the tiles' one timer and
    // their thumbnails.
    StudySession session;
    RelativeTime relativeTime;
    ThumbnailCache thumbnails(store.get());

    // The global capture hot key; a press posts the same notification as the menu command.
    GlobalHotKeyManager hotKey(GlobalHotKeyManager::platformBackend());

    // Light or dark as the desktop prefers, before the first window shows.
    DesktopAppearance appearance(QDBusConnection::sessionBus());
    appearance.start();

    AppContext context({
        .store = store.get(),
        .account = &account,
        .analysis = &analysis,
        .practiceCloud = &practiceCloud,
        .bankCloud = &bankCloud,
        .adminCloud = &adminCloud,
        .cloud = &cloud,
        .hotKey = &hotKey,
        .appearance = &appearance,
        .session = &session,
        .relativeTime = &relativeTime,
        .clipboardImage = [] { return ClipboardService::imageData(); },
        .clock = [] { return std::chrono::steady_clock::now(); },
        .settingsFile = {},
    });
    hotKey.start();

    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("thumbnail"), thumbnails.createProvider());
    // Every main window, the first and those of "New Window", gets the context as `app`.
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&context)}});
    engine.load(AppWindows::mainWindowUrl());
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
