#include "GlobalHotKeyManager.h"

#include "X11HotKeyBackend.h"
#include "PortalHotKeyBackend.h"
#include "WaylandSession.h"

#include <QGuiApplication>
#include <QTimer>

namespace {

// The desktop's way first, the other where the first is not offered: on XWayland a key grab
// only hears presses while an X11 window has the keyboard, so the portal comes first there.
class FallbackHotKeyBackend : public HotKeyBackend {
public:
    FallbackHotKeyBackend(std::unique_ptr<HotKeyBackend> first, std::unique_ptr<HotKeyBackend> second) :
        m_first(std::move(first)), m_second(std::move(second))
    {
        follow(m_first.get());
        connect(m_first.get(), &HotKeyBackend::stateChanged, this, [this](HotKeyState state) {
            if (state == HotKeyState::Unavailable && !m_onSecond) {
                m_onSecond = true;
                follow(m_second.get());
                m_second->arm();
                return;
            }
            setState(state);
        });
    }

    void arm() override { m_first->arm(); }

private:
    void follow(HotKeyBackend *backend)
    {
        connect(backend, &HotKeyBackend::activated, this, &HotKeyBackend::activated);
        connect(backend, &HotKeyBackend::triggerChanged, this, [this](const QString &t) { setTrigger(t); });
        if (backend == m_second.get())
            connect(backend, &HotKeyBackend::stateChanged, this, [this](HotKeyState state) { setState(state); });
    }

    std::unique_ptr<HotKeyBackend> m_first;
    std::unique_ptr<HotKeyBackend> m_second;
    bool m_onSecond = false;
};

} // namespace

std::unique_ptr<HotKeyBackend> GlobalHotKeyManager::fallingBack(std::unique_ptr<HotKeyBackend> first,
                                                                std::unique_ptr<HotKeyBackend> second)
{
    return std::make_unique<FallbackHotKeyBackend>(std::move(first), std::move(second));
}

std::unique_ptr<HotKeyBackend> GlobalHotKeyManager::platformBackend()
{
    const bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (auto x11 = X11HotKeyBackend::create()) {
        // Lernox on XWayland: the portal hears the key whatever application is in front.
        if (waylandSession)
            return fallingBack(std::make_unique<PortalHotKeyBackend>(), std::move(x11));
        return x11;
    }
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return std::make_unique<PortalHotKeyBackend>();
    return nullptr;
}

GlobalHotKeyManager::GlobalHotKeyManager(std::unique_ptr<HotKeyBackend> backend, QObject *parent) :
    QObject(parent), m_backend(std::move(backend))
{
    if (!m_backend)
        return;
    // Queued: the press is reported from inside event dispatching; the window and the
    // capture routine are touched afterwards on the main thread.
    connect(m_backend.get(), &HotKeyBackend::activated, this, &GlobalHotKeyManager::activate, Qt::QueuedConnection);
    connect(m_backend.get(), &HotKeyBackend::stateChanged, this, &GlobalHotKeyManager::stateChanged);
    connect(m_backend.get(), &HotKeyBackend::triggerChanged, this, &GlobalHotKeyManager::triggerChanged);
}

GlobalHotKeyManager::~GlobalHotKeyManager() = default;

void GlobalHotKeyManager::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_backend)
        m_backend->arm();
    else
        emit stateChanged(HotKeyState::Unavailable);
}

HotKeyState GlobalHotKeyManager::state() const
{
    if (!m_backend)
        return m_started ? HotKeyState::Unavailable : HotKeyState::Unarmed;
    return m_backend->state();
}

QString GlobalHotKeyManager::trigger() const
{
    return m_backend ? m_backend->trigger() : QString();
}

void GlobalHotKeyManager::requestCapture(const QString &activationToken)
{
    activate(activationToken);
}

void GlobalHotKeyManager::requestShow(const QString &activationToken)
{
    bringToFront(activationToken);
}

bool GlobalHotKeyManager::clipboardNeedsFocus()
{
    // A Wayland client is told about the clipboard only while it has the keyboard; without
    // the compositor's data control the capture has to wait until the window has it.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && !QGuiApplication::focusWindow() &&
        !WaylandSession::dataControlAvailable();
}

void GlobalHotKeyManager::activate(const QString &activationToken)
{
    bringToFront(activationToken);
    if (m_focusWait)
        return; // a capture is already on its way
    const bool wait = m_needsFocus ? m_needsFocus() : clipboardNeedsFocus();
    if (!wait) {
        emit captureQuestion();
        return;
    }
    // The compositor announces the clipboard just before the keyboard arrives, so focus is
    // the moment to read it; a desktop that does not hand focus over still gets its capture
    // (and, if the clipboard is unreadable, the alert) after a bounded wait.
    m_focusWait = new QTimer(this);
    m_focusWait->setSingleShot(true);
    const auto finish = [this] {
        if (!m_focusWait)
            return;
        m_focusWait->deleteLater();
        m_focusWait.clear();
        emit captureQuestion();
    };
    connect(m_focusWait, &QTimer::timeout, this, finish);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, m_focusWait, [finish](QWindow *focused) {
        if (focused)
            finish();
    });
    m_focusWait->start(m_focusWaitMs);
}

void GlobalHotKeyManager::bringToFront(const QString &activationToken)
{
    QWindow *window = m_mainWindow;
    if (!window) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *candidate : windows) {
            if (candidate->type() == Qt::Window || candidate->type() == Qt::Dialog) {
                window = candidate;
                break;
            }
        }
    }
    if (!window)
        return;
    // A Wayland compositor hands the keyboard over for a token: the launcher's or the portal's
    // where one came, else one asked for now (compositors that keep focus where the student
    // is working refuse that, and the window is only marked). Qt's Wayland shell takes it from
    // the environment at the next activation request.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const QString token = activationToken.isEmpty() ? WaylandSession::activationToken() : activationToken;
        if (!token.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }
    if (window->visibility() == QWindow::Minimized)
        window->showNormal();
    else if (!window->isVisible())
        window->show();
    window->raise();
    window->requestActivate();
}
