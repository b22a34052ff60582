/*
 * Builds the tray icon with a Show, Capture and Quit menu whose actions emit the TrayEntry
 * signals, and maps a click or double click on the icon to showRequested.
 */
#include "SystemTrayEntry.h"

SystemTrayEntry::SystemTrayEntry(const QIcon &icon, QObject *parent) : TrayEntry(parent)
{
    m_menu.addAction(QStringLiteral("Show"), this, &TrayEntry::showRequested);
    m_menu.addAction(QStringLiteral("Capture"), this, &TrayEntry::captureRequested);
    m_menu.addSeparator();
    m_menu.addAction(QStringLiteral("Quit"), this, &TrayEntry::quitRequested);
    m_icon.setIcon(icon);
    m_icon.setToolTip(QStringLiteral("Lernox"));
    m_icon.setContextMenu(&m_menu);
    // Other activation reasons, such as opening the context menu or a middle click, emit nothing.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit showRequested();
    });
}

bool SystemTrayEntry::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayEntry::showMessage(const QString &title, const QString &text)
{
    m_icon.showMessage(title, text, m_icon.icon());
}
