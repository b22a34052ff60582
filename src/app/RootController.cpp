#include "RootController.h"

#include "AccountBackend.h"
#include "AppDestination.h"
#include "CaptureRequests.h"
#include "PasteIntake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>
#include <QVariantMap>

RootController::RootController(QObject *parent) : ScreenController(parent)
{}

RootController::RootController(AccountBackend *account, ClipboardImageSource clipboard, CaptureRequests *requests,
                               QObject *parent) :
    ScreenController(parent)
{
    init(account, std::move(clipboard), requests);
}

void RootController::attach(AppContext &app)
{
    init(app.account(), app.clipboardImage(), app.captureRequests());
}

void RootController::init(AccountBackend *account, ClipboardImageSource clipboard, CaptureRequests *requests)
{
    m_account = account;
    m_clipboard = std::move(clipboard);
    if (m_account) {
        connect(m_account, &AccountBackend::userChanged, this, &RootController::stateChanged);
        connect(m_account, &AccountBackend::isRestoringSessionChanged, this, &RootController::stateChanged);
    }
    // The visible rows follow the user (Admin only for admins), and with them the selection's row.
    connect(this, &RootController::stateChanged, this, &RootController::selectionChanged);
    // Only a signed-in window acts on the notification; others drop it, nothing is queued.
    if (requests) {
        connect(requests, &CaptureRequests::captureQuestion, this, [this] {
            if (state() == State::SignedIn)
                capture();
        });
    }
}

RootController::State RootController::state() const
{
    if (!m_account || m_account->isRestoringSession())
        return State::Restoring;
    return m_account->user() ? State::SignedIn : State::SignedOut;
}

bool RootController::isAdmin() const
{
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user && user->isAdmin;
}

QString RootController::userEmail() const
{
    const auto user = m_account ? m_account->user() : std::nullopt;
    return user ? user->email : QString();
}

QVariantList RootController::destinations() const
{
    QVariantList rows;
    for (AppDestination d : AppDestinations::visible(isAdmin())) {
        rows.append(QVariantMap{{QStringLiteral("key"), AppDestinations::key(d)},
                                {QStringLiteral("title"), AppDestinations::title(d)},
                                {QStringLiteral("symbol"), AppDestinations::symbol(d)}});
    }
    return rows;
}

void RootController::setSelection(const QString &key)
{
    // No selection means home; every other key must name a destination, or the screen area would be blank.
    const QString next = key.isEmpty() ? AppDestinations::key(AppDestination::Home) : key;
    if (next == m_selection || !AppDestinations::fromKey(next))
        return;
    m_selection = next;
    emit selectionChanged();
}

int RootController::selectionIndex() const
{
    const auto selected = AppDestinations::fromKey(m_selection);
    return selected ? int(AppDestinations::visible(isAdmin()).indexOf(*selected)) : -1;
}

void RootController::setSelectionIndex(int row)
{
    const QList<AppDestination> rows = AppDestinations::visible(isAdmin());
    if (row >= 0 && row < rows.size())
        setSelection(AppDestinations::key(rows.at(row)));
}

QString RootController::selectionTitle() const
{
    // No selection shows the home screen.
    return AppDestinations::title(AppDestinations::fromKey(m_selection).value_or(AppDestination::Home));
}

QString RootController::selectionSymbol() const
{
    return AppDestinations::symbol(AppDestinations::fromKey(m_selection).value_or(AppDestination::Home));
}

void RootController::capture()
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

void RootController::paste()
{
    pasteImage(PasteIntake::pngData(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)));
}

void RootController::pasteImage(const std::optional<QByteArray> &png)
{
    // A failed paste is silent: only capture() shows the alert. The sheet and the alert are
    // modal, so a paste under them never replaces an open capture (the hot key and the menu
    // command still do, through capture()).
    if (!m_pendingId.isEmpty() || m_clipboardError)
        return;
    if (png && !png->isEmpty())
        openCapture(*png);
}

void RootController::openCapture(const QByteArray &png)
{
    // Set unconditionally: a new id makes a fresh sheet even for the same bytes.
    m_pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pendingImage = png;
    emit pendingCaptureChanged();
}

void RootController::closeCapture(const QString &captureId)
{
    if (captureId.isEmpty() || captureId != m_pendingId)
        return;
    m_pendingId.clear();
    m_pendingImage.clear();
    emit pendingCaptureChanged();
}

void RootController::dismissClipboardAlert()
{
    if (!m_clipboardError)
        return;
    m_clipboardError = false;
    emit clipboardErrorChanged();
}
