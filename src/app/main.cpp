// The composition root of the desktop application: every service is built here,
// gathered in one AppContext and handed to the windows.
#include "AppContext.h"
#include "AppWindows.h"
#include "AutomaticBackups.h"
#include "AppwriteAccountBackend.h"
#include "AppwriteAdminCloud.h"
#include "AppwriteBankCloud.h"
#include "AppwritePracticeCloud.h"
#include "AppwriteQuestionAnalysis.h"
#include "DesktopAppearance.h"
#include "RelativeTime.h"
#include "StudySession.h"
#include "ThumbnailCache.h"
#include "cloud/AppwriteService.h"
#include "cloud/CloudConfig.h"
#include "cloud/SessionStore.h"
#include "core/Error.h"
#include "net/HttpClient.h"
#include "platform/ClipboardService.h"
#include "platform/GlobalHotKeyManager.h"
#include "platform/PortalFileChooser.h"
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
#include <cstdio>
#include <cstring>

#ifndef LERNOX_VERSION
#define LERNOX_VERSION "0.0.0"
#endif

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: lernox [--help] [--version] [Qt options, e.g. -platform NAME, -style NAME, -reverse]\n"
                 "Lernox captures questions from the clipboard (Ctrl+Shift+U in any application),\n"
                 "times them and lets you practise them again.\n"
                 "Lernox Cloud of this build: %s (project %s)\n",
                 qPrintable(CloudConfig::endpoint().toString()), qPrintable(CloudConfig::project()));
}

// Qt's own options, which the application object takes out of the command line; true
// when one takes a value.
bool isQtOption(const char *name, bool *takesValue)
{
    static constexpr std::pair<const char *, bool> options[] = {
        {"platform", true},
        {"platformpluginpath", true},
        {"platformtheme", true},
        {"plugin", true},
        {"qwindowgeometry", true},
        {"qwindowicon", true},
        {"qwindowtitle", true},
        {"session", true},
        {"display", true},
        {"geometry", true},
        {"name", true},
        {"title", true},
        {"visual", true},
        {"style", true},
        {"stylesheet", true},
        {"reverse", false},
        {"widgetcount", false},
        {"nograb", false},
        {"dograb", false},
        {"sync", false},
        {"qmljsdebugger", false},
    };
    for (const auto &[option, value] : options) {
        const std::size_t length = std::strlen(option);
        if (std::strncmp(name, option, length) == 0 && (name[length] == '\0' || name[length] == '=')) {
            *takesValue = value && name[length] == '\0';
            return true;
        }
    }
    return false;
}

// Answers --help and --version and refuses what it does not know, before any window or
// display is needed; -1 lets the application start.
int answerCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("lernox " LERNOX_VERSION "\n");
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *name = arg[0] == '-' ? arg + (arg[1] == '-' ? 2 : 1) : nullptr;
        bool takesValue = false;
        if (!name || !isQtOption(name, &takesValue) || (takesValue && i + 1 >= argc)) {
            std::fprintf(stderr, "lernox: cannot use the argument \"%s\"\n", arg);
            printUsage(stderr);
            return 2;
        }
        if (takesValue)
            ++i;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int code = answerCommandLine(argc, argv); code >= 0)
        return code;
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lernox"));
    QApplication::setApplicationName(QStringLiteral("Lernox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lernox"));
    QApplication::setDesktopFileName(QStringLiteral("lernox"));
    QApplication::setApplicationVersion(QStringLiteral(LERNOX_VERSION)); // the About dialog shows it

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
    AppwriteAccountBackend account(cloud);
    AppwriteQuestionAnalysis analysis(cloud);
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

    // File › Back Up Now…, Restore…, Export… and Import… ask the desktop's file chooser.
    PortalFileChooser fileChooser(QDBusConnection::sessionBus());

    AppContext context({
        .store = store.get(),
        .account = &account,
        .analysis = &analysis,
        .practiceCloud = &practiceCloud,
        .bankCloud = &bankCloud,
        .adminCloud = &adminCloud,
        .hotKey = &hotKey,
        .appearance = &appearance,
        .fileChooser = &fileChooser,
        .session = &session,
        .relativeTime = &relativeTime,
        .clipboardImage = [] { return ClipboardService::imageData(); },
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
