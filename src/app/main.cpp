// The composition root of the desktop application.
#include "AccountBackend.h"
#include "AppServices.h"
#include "CaptureRequests.h"
#include "QuestionAnalysis.h"
#include "core/Error.h"
#include "core/StudyStore.h"
#include "platform/ClipboardService.h"
#include "platform/GlobalHotKeyManager.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LernoxPlugin)

#ifdef LERNOX_HAVE_CLOUD
#include "CloudAdapters.h"
#include "cloud/AppwriteService.h"
#include "cloud/OpenRouterService.h"
#endif

#ifndef LERNOX_HAVE_CLOUD
namespace {

// Only for builds without the cloud client: restores to signed out and refuses every call.
class OfflineCloud : public AccountBackend, public QuestionAnalysis {
public:
    OfflineCloud()
    {
        QMetaObject::invokeMethod(this, [this] {
            m_restoring = false;
            emit isRestoringSessionChanged();
        }, Qt::QueuedConnection);
    }
    std::optional<AccountUser> user() const override { return m_user; }
    bool isRestoringSession() const override { return m_restoring; }
    QCoro::Task<> signIn(QString, QString) override { throw lernox::Error(unavailable()); co_return; }
    QCoro::Task<> createAccount(QString, QString, QString) override { throw lernox::Error(unavailable()); co_return; }
    QCoro::Task<> signOut() override
    {
        m_user.reset();
        emit userChanged();
        co_return;
    }
    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray>, QString, QString, QString, int,
                                                   double) override
    {
        throw lernox::Error(unavailable());
        co_return {};
    }
    QCoro::Task<> testConnection() override { throw lernox::Error(unavailable()); co_return; }

private:
    static QString unavailable() { return QStringLiteral("Lernox Cloud is not available."); }
    std::optional<AccountUser> m_user;
    bool m_restoring = true;
};

} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lernox"));
    QApplication::setApplicationName(QStringLiteral("Lernox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lernox"));
    QApplication::setDesktopFileName(QStringLiteral("lernox"));

    // 1. The local store; without it there is nothing to work with.
    std::unique_ptr<StudyStore> store;
    try {
        store = StudyStore::open(StudyStore::defaultDirectory());
    } catch (const lernox::Error &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Lernox"),
                              QStringLiteral("Could not create the Lernox database: ") + e.description());
        return 1;
    }

    // 2. The application icon; a missing or unreadable one is ignored.
    const QIcon icon(QStringLiteral(":/Lernox/packaging/lernox.svg"));
    if (!icon.isNull() && !icon.pixmap(64).isNull())
        QApplication::setWindowIcon(icon);

    // 3. The global capture hot key, held for the life of the process; it posts the
    // same notification as the menu command.
    GlobalHotKeyManager &hotKey = GlobalHotKeyManager::shared();
    QObject::connect(&hotKey, &GlobalHotKeyManager::captureQuestion, CaptureRequests::instance(),
                     &CaptureRequests::post);
    hotKey.start();

    AppServices &services = AppServices::shared();
    services.store = store.get();
#ifdef LERNOX_HAVE_CLOUD
    // The shared cloud service starts restoring the previous session on first use.
    static AppwriteAccountBackend account(AppwriteService::shared());
    static OpenRouterQuestionAnalysis analysis(OpenRouterService::shared());
    services.account = &account;
    services.analysis = &analysis;
#else
    static OfflineCloud cloud;
    services.account = &cloud;
    services.analysis = &cloud;
#endif
    services.clipboardImage = [] { return ClipboardService::imageData(); };

    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Lernox/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto *window = qobject_cast<QWindow *>(engine.rootObjects().constFirst()))
        hotKey.setMainWindow(window);
    return app.exec();
}
