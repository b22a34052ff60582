#pragma once

#include "ScreenController.h"

#include "AppContext.h"
#include "CaptureSheetController.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AccountBackend;

// The root of a main window: which of the three states it shows, the sidebar,
// and the capture routing (capture(), paste, the clipboard alert, the sheet).
class RootController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY stateChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY stateChanged)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY stateChanged)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(int selectionIndex READ selectionIndex WRITE setSelectionIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionTitle READ selectionTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionSymbol READ selectionSymbol NOTIFY selectionChanged)
    Q_PROPERTY(QString pendingCaptureId READ pendingCaptureId NOTIFY pendingCaptureChanged)
    // The open capture sheet, made here with the window's services; null when none is open.
    Q_PROPERTY(CaptureSheetController *captureSheet READ captureSheet NOTIFY pendingCaptureChanged)
    Q_PROPERTY(bool clipboardError READ clipboardError NOTIFY clipboardErrorChanged)

public:
    enum class State { Restoring, SignedOut, SignedIn };
    Q_ENUM(State)

    // From QML: the services arrive with `app`.
    explicit RootController(QObject *parent = nullptr);
    RootController(AccountBackend *account, ClipboardImageSource clipboard, CaptureRequests *requests,
                   QObject *parent = nullptr);

    State state() const;
    bool isAdmin() const;
    QString userEmail() const;
    // One map per sidebar row, in order: key, title, symbol.
    QVariantList destinations() const;
    QString selection() const { return m_selection; }
    void setSelection(const QString &key);
    // The selection's row in destinations, -1 when it is not listed; setting a row selects it.
    int selectionIndex() const;
    void setSelectionIndex(int row);
    QString selectionTitle() const;
    QString selectionSymbol() const;
    QString pendingCaptureId() const { return m_pendingId; }
    CaptureSheetController *captureSheet() const { return m_captureSheet; }
    bool clipboardError() const { return m_clipboardError; }

    // The single capture routine: the clipboard image opens a fresh sheet
    // (replacing an open one), no image shows the clipboard alert.
    Q_INVOKABLE void capture();
    // The paste command reached the main window: image content becomes a capture; anything else is ignored.
    Q_INVOKABLE void paste();
    void pasteImage(const std::optional<QByteArray> &png);
    // The sheet of `captureId` has closed; a sheet already replaced changes nothing.
    Q_INVOKABLE void closeCapture(const QString &captureId);
    Q_INVOKABLE void dismissClipboardAlert();

signals:
    void stateChanged();
    void selectionChanged();
    void pendingCaptureChanged();
    void clipboardErrorChanged();

protected:
    void attach(AppContext &app) override;

private:
    void init(AccountBackend *account, ClipboardImageSource clipboard, CaptureRequests *requests);
    void openCapture(const QByteArray &png);
    static void retire(CaptureSheetController *sheet);
    QPointer<AccountBackend> m_account;
    ClipboardImageSource m_clipboard;
    QString m_selection = QStringLiteral("home");
    QString m_pendingId;
    QPointer<CaptureSheetController> m_captureSheet;
    bool m_clipboardError = false;
};
