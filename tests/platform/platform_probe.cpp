// A small X client for the Xvfb tests: the intake and the hot key have to run in a
// process on the xcb platform, which the test itself (offscreen) is not.
//   platform_probe clipboard <out.png>   writes the intake's PNG to out.png and prints "png", or prints "none"
//   platform_probe hotkey                main window + hot key (started twice); prints "window <id>",
//                                        "state <state>", then "capture" for every captureQuestion
//   platform_probe window                just another client's window; prints "window <id>"
//   platform_probe capture <out.png>     main window + hot key as the app has them: on every
//                                        captureQuestion reads the clipboard, writes it to out.png
//                                        and prints "capture png|none active|inactive"; the line
//                                        "hide" on stdin hides the window, as closing it does
// The long-running modes end when stdin closes.
#include "platform/ClipboardService.h"
#include "platform/GlobalHotKeyManager.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

class PlainWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(40, 90, 160)); }
};

const char *stateName(HotKeyState state)
{
    switch (state) {
    case HotKeyState::Unarmed: return "unarmed";
    case HotKeyState::Pending: return "pending";
    case HotKeyState::Armed: return "armed";
    case HotKeyState::Taken: return "taken";
    case HotKeyState::Unavailable: return "unavailable";
    }
    return "?";
}

void quitWhenStdinCloses(QObject *parent, QWindow *hideOnRequest = nullptr)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier, hideOnRequest] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
        } else if (hideOnRequest && QByteArray(buffer, int(n)).contains("hide")) {
            hideOnRequest->hide();
            std::cout << "hidden" << std::endl;
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == QLatin1String("clipboard") && args.size() == 3) {
        int status = 0;
        // Read once the event loop runs, as the application does.
        QTimer::singleShot(0, &app, [&] {
            const auto png = ClipboardService::imageData();
            if (png) {
                QFile out(args.at(2));
                status = out.open(QIODevice::WriteOnly) && out.write(*png) == png->size() ? 0 : 2;
                std::cout << "png" << std::endl;
            } else {
                std::cout << "none" << std::endl;
            }
            app.quit();
        });
        app.exec();
        return status;
    }

    PlainWindow window;
    window.setTitle(QStringLiteral("probe ") + mode);
    window.resize(160, 100);
    window.show();
    std::cout << "window " << window.winId() << std::endl;

    std::unique_ptr<GlobalHotKeyManager> manager; // held until the probe quits
    if (mode == QLatin1String("capture") && args.size() == 3) {
        manager = std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::platformBackend());
        manager->setMainWindow(&window);
        const QString out = args.at(2);
        QObject::connect(manager.get(), &GlobalHotKeyManager::stateChanged,
                         [](HotKeyState state) { std::cout << "state " << stateName(state) << std::endl; });
        QObject::connect(manager.get(), &GlobalHotKeyManager::captureQuestion, [&window, out] {
            const auto png = ClipboardService::imageData();
            if (png) {
                QFile file(out);
                if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size())
                    std::cout << "write failed" << std::endl;
            }
            std::cout << "capture " << (png ? "png " : "none ") << (window.isActive() ? "active" : "inactive")
                      << std::endl;
        });
        manager->start();
        std::cout << "state " << stateName(manager->state()) << std::endl;
        quitWhenStdinCloses(&app, &window);
        return app.exec();
    }
    if (mode == QLatin1String("hotkey")) {
        manager = std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::platformBackend());
        manager->setMainWindow(&window);
        QObject::connect(manager.get(), &GlobalHotKeyManager::captureQuestion,
                         [] { std::cout << "capture" << std::endl; });
        manager->start();
        manager->start();
        std::cout << "state " << stateName(manager->state()) << std::endl;
    } else if (mode != QLatin1String("window")) {
        std::cerr << "usage: platform_probe clipboard <out.png> | hotkey | window | capture <out.png>" << std::endl;
        return 64;
    }
    quitWhenStdinCloses(&app);
    return app.exec();
}
