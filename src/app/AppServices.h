#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class AccountBackend;
class QuestionAnalysis;
class RelativeTime;
class StudySession;
class StudyStore;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using ClipboardImageSource = std::function<std::optional<QByteArray>()>;

// The process-wide services the screens reach, wired once by main. View
// models created from QML take them from here; tests pass their own.
struct AppServices {
    AccountBackend *account = nullptr;
    QuestionAnalysis *analysis = nullptr;
    StudyStore *store = nullptr;
    ClipboardImageSource clipboardImage;
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    QString settingsFile; // empty: the application's standard settings
    StudySession *session = nullptr;       // the study-session preferences, shared by all windows
    RelativeTime *relativeTime = nullptr;  // the tiles' one relative-time timer

    static AppServices &shared();
};
