/*
 * Gives the root window its sign-in state, the user's email, the destination rows and the selected
 * screen, and turns clipboard images into one pending capture. State is derived from the account
 * backend on every read, and the backend's user and restore signals are re-emitted as
 * stateChanged. A capture starts from capture() or from a captureQuestion notification: an empty
 * clipboard raises clipboardError, and an image goes to openCapture, which stores a fresh id with
 * the bytes. closeCapture with that id clears them, and dismissClipboardAlert lowers the alert.
 */
#include "RootViewModel.h"

#include "AccountBackend.h"
#include "AppDestination.h"
#include "CaptureRequests.h"
#include "PasteIntake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>
#include <QVariantMap>

// Reads the account and clipboard source from AppServices::shared() once, at construction, so
// services set there later are not seen.
RootViewModel::RootViewModel(QObject *parent) :
    RootViewModel(AppServices::shared().account, AppServices::shared().clipboardImage, parent)
{}

RootViewModel::RootViewModel(AccountBackend *account, ClipboardImageSource clipboard, QObject *parent) :
    QObject(parent), m_account(account), m_clipboard(std::move(clipboard))
{
    if (m_account) {
        connect(m_account, &AccountBackend::userChanged, this, &RootViewModel::stateChanged);
        connect(m_account, &AccountBackend::isRestoringSessionChanged, this, &RootViewModel::stateChanged);
    }
    // Only a signed-in window acts on the notification; others drop it, nothing is queued.
    connect(CaptureRequests::instance(), &CaptureRequests::captureQuestion, this, [this] {
        if (state() == State::SignedIn)
            capture();
    });
}

// Restoring wins over the user: while a session restore runs, a known user still reads as
// Restoring, and with no backend the window stays in Restoring.
RootViewModel::State RootViewModel::state() const
{
    if (!m_account || m_account->isRestoringSession())
        return State::Restoring;
    return m_account->user() ? State::SignedIn : State::SignedOut;
}

// False with no backend or no signed-in user.
bool RootViewModel::isAdmin() const
{
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user && user->isAdmin;
}

QString RootViewModel::userEmail() const
{
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user ? user->email : QString();
}

// Rebuilt on each read, in the order AppDestinations::visible gives for the current admin flag;
// each row is a map with key, title and symbol.
QVariantList RootViewModel::destinations() const
{
    QVariantList rows;
    for (AppDestination d : AppDestinations::visible(isAdmin())) {
        rows.append(QVariantMap{{QStringLiteral("key"), AppDestinations::key(d)},
                                {QStringLiteral("title"), AppDestinations::title(d)},
                                {QStringLiteral("symbol"), AppDestinations::symbol(d)}});
    }
    return rows;
}

// Stores the key as given; an equal key emits nothing.
void RootViewModel::setSelection(const QString &key)
{
    if (key == m_selection)
        return;
    m_selection = key;
    emit selectionChanged();
}

QString RootViewModel::selectionTitle() const
{
    // No selection shows the home screen.
    return AppDestinations::title(AppDestinations::fromKey(m_selection).value_or(AppDestination::Home));
}

// An unknown or empty key falls back to Home, as the title does.
QString RootViewModel::selectionSymbol() const
{
    return AppDestinations::symbol(AppDestinations::fromKey(m_selection).value_or(AppDestination::Home));
}

// A missing source, no image or empty bytes all raise the alert; the signal fires only on the
// change to true, so repeated failures do not re-signal.
void RootViewModel::capture()
{
    const std::optional<QByteArray> png = m_clipboard ? m_clipboard() : std::nullopt;
    if (!png || png->isEmpty()) {
        if (!m_clipboardError) {
            m_clipboardError = true;
            emit clipboardErrorChanged();
        }
        return;
    }
    openCapture(*png);
}

void RootViewModel::paste()
{
    pasteImage(PasteIntake::pngData(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)));
}

void RootViewModel::pasteImage(const std::optional<QByteArray> &png)
{
    // A failed paste is silent: only capture() shows the alert.
    if (png && !png->isEmpty())
        openCapture(*png);
}

void RootViewModel::openCapture(const QByteArray &png)
{
    // Set unconditionally: a new id makes a fresh sheet even for the same bytes.
    m_pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pendingImage = png;
    emit pendingCaptureChanged();
}

// Only the id of the capture now pending closes it. A sheet whose capture was replaced by a later
// openCapture holds an old id and leaves the new one open; an empty id never matches.
void RootViewModel::closeCapture(const QString &captureId)
{
    if (captureId.isEmpty() || captureId != m_pendingId)
        return;
    m_pendingId.clear();
    m_pendingImage.clear();
    emit pendingCaptureChanged();
}

// Does nothing when no alert is showing.
void RootViewModel::dismissClipboardAlert()
{
    if (!m_clipboardError)
        return;
    m_clipboardError = false;
    emit clipboardErrorChanged();
}
