// A small X client for the Xvfb tests: the intake and the hot key have to run in a
// process on the xcb platform, which the test itself (offscreen) is not.
//   platform_probe clipboard <out.png>   writes the intake's PNG to out.png and prints "png", or prints "none"
//   platform_probe hotkey                main window + hot key (started twice); prints "window <id>",
//                                        "state <state>", then "capture" for every captureQuestion
//   platform_probe window                just another client's window; prints "window <id>"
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

void quitWhenStdinCloses(QObject *parent)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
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
    if (mode == QLatin1String("hotkey")) {
        manager = std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::platformBackend());
        manager->setMainWindow(&window);
        QObject::connect(manager.get(), &GlobalHotKeyManager::captureQuestion,
                         [] { std::cout << "capture" << std::endl; });
        manager->start();
        manager->start();
        std::cout << "state " << stateName(manager->state()) << std::endl;
    } else if (mode != QLatin1String("window")) {
        std::cerr << "usage: platform_probe clipboard <out.png> | hotkey | window" << std::endl;
        return 64;
    }
    quitWhenStdinCloses(&app);
    return app.exec();
}
