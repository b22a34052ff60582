/*
 * Stores the built services, gives the window list the hot key, and forwards the hot key's capture
 * signal to the capture requests.
 */
#include "AppContext.h"

#include "platform/GlobalHotKeyManager.h"

AppContext::AppContext(Services services, QObject *parent) :
    QObject(parent), m_services(std::move(services)), m_windows(m_services.hotKey)
{
    if (m_services.hotKey) {
        connect(m_services.hotKey, &GlobalHotKeyManager::captureQuestion, &m_captureRequests, &CaptureRequests::post);
    }
}

AppContext::~AppContext() = default;
