#include "GlobalHotKeyManager.h"

#include "X11HotKeyBackend.h"
#include "PortalHotKeyBackend.h"

#include <QGuiApplication>

std::unique_ptr<HotKeyBackend> GlobalHotKeyManager::platformBackend()
{
    if (auto x11 = X11HotKeyBackend::create())
        return x11;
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

void GlobalHotKeyManager::activate(const QString &activationToken)
{
    bringToFront(activationToken);
    emit captureQuestion();
}

void GlobalHotKeyManager::bringToFront(const QString &activationToken)
{
    Q_UNUSED(activationToken)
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
    if (window->visibility() == QWindow::Minimized)
        window->showNormal();
    else if (!window->isVisible())
        window->show();
    window->raise();
    window->requestActivate();
}
