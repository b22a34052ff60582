#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AppWindows;
class OutsideRequests;
class TrayEntry;

// What closing the last main window means. Where the desktop has a tray, Lernox stays
// in the background behind its tray entry, so the capture shortcut keeps working, and
// says so the first time; where it has none, closing the last window quits, since
// nothing would bring a hidden Lernox back. The entry's menu shows, captures or quits.
class TrayController : public QObject {
    Q_OBJECT
public:
    static inline const QString noticeShownKey = QStringLiteral("backgroundNoticeShown");
    static QString noticeTitle() { return QStringLiteral("Lernox is still running"); }
    static QString noticeText()
    {
        return QStringLiteral("Lernox is still running in the tray, so the capture shortcut keeps working. "
                              "Choose Quit in its menu to end it.");
    }

    // `settingsFile` empty: the application's standard settings (where the notice is remembered).
    TrayController(TrayEntry *tray, AppWindows *windows, OutsideRequests *requests, const QString &settingsFile = {},
                   QObject *parent = nullptr);

    // Shows the entry where the desktop has a tray; true when it did.
    bool start();
    // Whether closing the last window now keeps Lernox running.
    bool keepsRunning() const;

signals:
    // Lernox should end (the entry's Quit, or the last window closed without a tray).
    void quitRequested();

private:
    void lastWindowClosed();

    QPointer<TrayEntry> m_tray;
    QString m_settingsFile;
};
