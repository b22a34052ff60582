// The composition root of the desktop application: every service is built here,
// gathered in one AppContext and handed to the windows.
#include "AppContext.h"
#include "AppWindows.h"
#include "AutomaticBackups.h"
#include "OutsideRequests.h"
#include "SystemTrayEntry.h"
#include "TrayController.h"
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
#include "platform/SingleInstance.h"
#include "portability/Backup.h"
#include "store/StudyStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLockFile>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#ifndef LERNOX_VERSION
#define LERNOX_VERSION "0.0.0"
#endif

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

namespace {

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: lernox [--capture | --show | --background] [--help] [--version]\n"
                 "              [Qt options, e.g. -platform NAME, -style NAME, -reverse]\n"
                 "Lernox captures questions from the clipboard (Ctrl+Shift+U in any application),\n"
                 "times them and lets you practise them again. One Lernox runs per user: a later start\n"
                 "hands its request to the running one over the session bus and ends.\n"
                 "  --capture     capture the image on the clipboard, starting Lernox if needed; bind\n"
                 "                this to a key in the desktop's keyboard settings where Ctrl+Shift+U\n"
                 "                does not reach Lernox\n"
                 "  --show        bring the Lernox window to the front (also what a plain start does)\n"
                 "  --background  start without a window, in the tray, where the desktop has one\n"
                 "Lernox Cloud of this build: %s (project %s)\n",
                 qPrintable(CloudConfig::endpoint().toString()), qPrintable(CloudConfig::project()));
}

// What this start is asked to do.
enum class Launch { Plain, Show, Capture, Background };

struct CommandLine {
    int exitCode = -1; // 0 or more: answered, end with it
    Launch launch = Launch::Plain;
};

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

// Answers --help and --version, takes Lernox's own requests and refuses what it does not
// know, before any window or display is needed.
CommandLine readCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return {0};
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("lernox " LERNOX_VERSION "\n");
            return {0};
        }
    }
    static constexpr std::pair<const char *, Launch> requests[] = {
        {"--capture", Launch::Capture}, {"--show", Launch::Show}, {"--background", Launch::Background}};
    CommandLine command;
    const char *requestArg = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const auto request = std::find_if(std::begin(requests), std::end(requests),
                                          [arg](const auto &r) { return std::strcmp(arg, r.first) == 0; });
        if (request != std::end(requests)) {
            if (requestArg && std::strcmp(requestArg, arg) != 0) {
                std::fprintf(stderr, "lernox: \"%s\" and \"%s\" cannot be used together\n", requestArg, arg);
                printUsage(stderr);
                return {2};
            }
            requestArg = arg;
            command.launch = request->second;
            continue;
        }
        const char *name = arg[0] == '-' ? arg + (arg[1] == '-' ? 2 : 1) : nullptr;
        bool takesValue = false;
        if (!name || !isQtOption(name, &takesValue) || (takesValue && i + 1 >= argc)) {
            std::fprintf(stderr, "lernox: cannot use the argument \"%s\"\n", arg);
            printUsage(stderr);
            return {2};
        }
        if (takesValue)
            ++i;
    }
    return command;
}

// The launcher's token for bringing a window forward: xdg-activation on Wayland, the startup
// id on X11. Read before the application object exists, whose platform plugin takes them
// out of the environment.
QString launchActivationToken()
{
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return token.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : token;
}

// What a later start asks the running Lernox; none for a background start, which has
// nothing to add to a Lernox already running.
std::optional<SingleInstance::Request> handedOverRequest(Launch launch)
{
    switch (launch) {
    case Launch::Capture: return SingleInstance::Request::Capture;
    case Launch::Plain:
    case Launch::Show: return SingleInstance::Request::Show;
    case Launch::Background: break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    const CommandLine command = readCommandLine(argc, argv);
    if (command.exitCode >= 0)
        return command.exitCode;
    const QString activationToken = launchActivationToken();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lernox"));
    QApplication::setApplicationName(QStringLiteral("Lernox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lernox"));
    QApplication::setDesktopFileName(QStringLiteral("lernox"));
    QApplication::setApplicationVersion(QStringLiteral(LERNOX_VERSION)); // the About dialog shows it

    // Everything below is destroyed in reverse order, the QML engine first and the
    // services after it, all before the application object.

    // One Lernox per user. A later start hands its request over and ends here, before it
    // touches the store (whose lock it would otherwise wait for). Without a session bus
    // there is no one to ask: this start runs on its own.
    SingleInstance instance(QDBusConnection::sessionBus());
    {
        QString why;
        switch (instance.claimOrHandOver(handedOverRequest(command.launch), activationToken, &why)) {
        case SingleInstance::Outcome::HandedOver: return 0;
        case SingleInstance::Outcome::Failed: std::fprintf(stderr, "lernox: %s\n", qPrintable(why)); return 1;
        case SingleInstance::Outcome::NoBus:
            std::fprintf(stderr, "lernox: no session bus (%s); not looking for a running Lernox\n", qPrintable(why));
            break;
        case SingleInstance::Outcome::Owner: break;
        }
    }

    // The local store; without it there is nothing to work with.
    // Held for the life of the process, released only after the store has closed: a restore
    // is put in place only when no other Lernox (the one that restarted for it) still has
    // the store open.
    const QString dataFolder = StudyStore::defaultDirectory();
    QDir().mkpath(dataFolder);
    QLockFile storeLock(QDir(dataFolder).filePath(QStringLiteral("Lernox.lock")));
    const bool onlyInstance = storeLock.tryLock(30000);
    std::unique_ptr<StudyStore> store;
    QString damagedRestore;
    try {
        // A restore made ready in the last run takes the store's place before it opens,
        // and a store about to be migrated is backed up first.
        if (onlyInstance)
            lernox::portability::finishPendingRestore(dataFolder, &damagedRestore);
        lernox::portability::backupBeforeMigration(dataFolder, StudyStore::userVersion);
        store = StudyStore::open(dataFolder);
    } catch (const lernox::Error &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Lernox"),
                              QStringLiteral("Could not create the Lernox database: ") + e.description());
        return 1;
    }

    // A restore cut short while it was being made ready: the library opened as it was.
    if (!damagedRestore.isEmpty())
        QMessageBox::warning(nullptr, QStringLiteral("Lernox"),
                             QStringLiteral("The restore prepared in the last session was damaged, so Lernox opened "
                                            "your current library. The prepared copy was kept in %1.")
                                 .arg(QDir::toNativeSeparators(damagedRestore)));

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

    // Requests from later starts, this start's own and the tray's, on to the hot key.
    OutsideRequests outside(&hotKey, &account);
    QObject::connect(&instance, &SingleInstance::captureRequested, &outside, &OutsideRequests::capture);
    QObject::connect(&instance, &SingleInstance::showRequested, &outside, &OutsideRequests::show);

    // Where the desktop has a tray, closing the last window leaves Lernox running behind its
    // entry; the controller quits where there is none, so Qt must not quit on its own.
    SystemTrayEntry tray(QApplication::windowIcon());
    TrayController trayController(&tray, context.windows(), &outside);
    QObject::connect(&trayController, &TrayController::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QApplication::setQuitOnLastWindowClosed(false);
    const bool inTray = trayController.start();

    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("thumbnail"), thumbnails.createProvider());
    // Every main window, the first and those of "New Window", gets the context as `app`; the
    // first one starts hidden for a background start that has a tray to come back from.
    const QVariantMap windowProperties{{QStringLiteral("app"), QVariant::fromValue(&context)}};
    QVariantMap firstWindowProperties = windowProperties;
    if (command.launch == Launch::Background && inTray)
        firstWindowProperties.insert(QStringLiteral("visible"), false);
    engine.setInitialProperties(firstWindowProperties);
    engine.load(AppWindows::mainWindowUrl());
    if (engine.rootObjects().isEmpty())
        return 1;
    engine.setInitialProperties(windowProperties);
    if (command.launch == Launch::Capture)
        outside.capture(activationToken);
    return app.exec();
}
