#pragma once

#include "AppWindows.h"
#include "CaptureRequests.h"
#include "core/Clocks.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

class AccountBackend;
class AdminCloud;
class BankCloud;
class DesktopAppearance;
class GlobalHotKeyManager;
class PortalFileChooser;
class PracticeCloud;
class QuestionAnalysis;
class RelativeTime;
class StudySession;
class StudyStore;

using ClipboardImageSource = std::function<std::optional<QByteArray>()>;

// The services of the desktop app as the screens reach them. main() builds the services
// and one AppContext, and hands it to every main window as its `app` property; each
// screen's controller takes what it needs from it. Tests build one over fakes.
// It does not own the services: whoever built them keeps them alive longer than every
// window (main() declares them before the QML engine).
class AppContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by main() and handed to the windows")
    Q_PROPERTY(CaptureRequests *captureRequests READ captureRequests CONSTANT)
    Q_PROPERTY(AppWindows *windows READ windows CONSTANT)

public:
    struct Services {
        StudyStore *store = nullptr;
        AccountBackend *account = nullptr;
        QuestionAnalysis *analysis = nullptr;
        PracticeCloud *practiceCloud = nullptr;
        BankCloud *bankCloud = nullptr;
        AdminCloud *adminCloud = nullptr;
        GlobalHotKeyManager *hotKey = nullptr;
        DesktopAppearance *appearance = nullptr;
        // None: files are chosen in the platform's dialog.
        PortalFileChooser *fileChooser = nullptr;
        StudySession *session = nullptr;      // the study-session preferences, shared by all windows
        RelativeTime *relativeTime = nullptr; // the tiles' one relative-time timer
        ClipboardImageSource clipboardImage = {};
        Clocks clocks = {};        // empty ones read the system clocks
        QString settingsFile = {}; // empty: the application's standard settings
    };

    explicit AppContext(Services services, QObject *parent = nullptr);
    ~AppContext() override;

    StudyStore *store() const { return m_services.store; }
    AccountBackend *account() const { return m_services.account; }
    QuestionAnalysis *analysis() const { return m_services.analysis; }
    PracticeCloud *practiceCloud() const { return m_services.practiceCloud; }
    BankCloud *bankCloud() const { return m_services.bankCloud; }
    AdminCloud *adminCloud() const { return m_services.adminCloud; }
    GlobalHotKeyManager *hotKey() const { return m_services.hotKey; }
    DesktopAppearance *appearance() const { return m_services.appearance; }
    PortalFileChooser *fileChooser() const { return m_services.fileChooser; }
    StudySession *session() const { return m_services.session; }
    RelativeTime *relativeTime() const { return m_services.relativeTime; }
    const ClipboardImageSource &clipboardImage() const { return m_services.clipboardImage; }
    const Clocks &clocks() const { return m_services.clocks; }
    const QString &settingsFile() const { return m_services.settingsFile; }

    // The "captureQuestion" notification of this process: the menu command and the
    // hot key post it, every signed-in main window answers it.
    CaptureRequests *captureRequests() { return &m_captureRequests; }
    AppWindows *windows() { return &m_windows; }

private:
    Services m_services;
    CaptureRequests m_captureRequests;
    AppWindows m_windows;
};
