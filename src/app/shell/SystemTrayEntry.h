#pragma once

#include "TrayEntry.h"

#include <QMenu>
#include <QSystemTrayIcon>

// The tray entry through QSystemTrayIcon: a StatusNotifierItem where
// org.kde.StatusNotifierWatcher is on the session bus (KDE, and GNOME with the
// AppIndicator extension), an X tray icon otherwise. A click on it shows Lernox.
class SystemTrayEntry : public TrayEntry {
    Q_OBJECT
public:
    explicit SystemTrayEntry(const QIcon &icon, QObject *parent = nullptr);

    bool isAvailable() const override;
    bool isVisible() const override { return m_icon.isVisible(); }
    void setVisible(bool visible) override { m_icon.setVisible(visible); }
    void showMessage(const QString &title, const QString &text) override;

private:
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};
