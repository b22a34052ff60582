#pragma once

#include "AppwriteClient.h"
#include "CloudDecoding.h"
#include "LernoxCloudError.h"
#include "SessionStore.h"
#include "core/CloudRecords.h"
#include "core/LernoxUser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringDecoder>
#include <QVariantMap>
#include <memory>
#include <optional>

// The one cloud service of the process: the signed-in session and every call to the
// cloud function. Lives on the UI thread; its coroutines resume there.
class AppwriteService : public QObject {
    Q_OBJECT
    Q_PROPERTY(LernoxUser user READ qmlUser NOTIFY userChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY userChanged)
    Q_PROPERTY(bool isRestoringSession READ isRestoringSession NOTIFY isRestoringSessionChanged)

public:
    // Starts restoring the stored session once control returns to the event loop, so a caller
    // always sees isRestoringSession true right after construction.
    AppwriteService(QUrl endpoint, QString project, QString functionId, std::shared_ptr<net::HttpTransport> transport,
                    std::shared_ptr<SessionStore> sessionStore, QObject *parent = nullptr);

    const std::optional<LernoxUser> &user() const { return m_user; }
    bool isSignedIn() const { return m_user.has_value(); }
    bool isRestoringSession() const { return m_isRestoringSession; }
    LernoxUser qmlUser() const { return m_user.value_or(LernoxUser{}); }

    // Never throws; a failure leaves the user signed out.
    QCoro::Task<> restoreSession();
    // Throw the client's errors (AppwriteError, net::HttpError); `user` is unchanged then.
    QCoro::Task<> signIn(QString email, QString password);
    QCoro::Task<> createAccount(QString name, QString email, QString password);
    // Never throws; always ends signed out, even offline.
    QCoro::Task<> signOut();

    // The cloud operations.
    QCoro::Task<QList<double>> embedding(QString text, QString inputType);
    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString query, int count);
    QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString query, int count, QStringList excludingIDs);
    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note, QString context,
                                                   QString sourceURL, int trouble, double durationSeconds);
    QCoro::Task<QByteArray> globalQuestionImage(QString questionID);
    QCoro::Task<AnswerGrade> gradeAnswer(QString questionID, QString answer, double durationSeconds, int trouble);
    QCoro::Task<AdminOverview> adminOverview();
    // One round trip with the no-input action "ping"; returns on any 2xx answer.
    QCoro::Task<> ping();

    // One execution of the cloud function: `action` is set last, a 2xx answer is decoded strictly
    // into T, anything else becomes LernoxCloudError::server. Client and decoder errors pass unchanged.
    template<typename T>
    QCoro::Task<T> execute(QString action, QVariantMap body);

    AppwriteClient &client() { return m_client; }

signals:
    void userChanged();
    void isRestoringSessionChanged();

private:
    QCoro::Task<std::pair<int, QByteArray>> executeRaw(QString action, QVariantMap body);
    void setUser(std::optional<LernoxUser> user);

    AppwriteClient m_client;
    QString m_functionId;
    std::shared_ptr<SessionStore> m_sessionStore;
    std::optional<LernoxUser> m_user;
    bool m_isRestoringSession = true;
};

template<typename T>
QCoro::Task<T> AppwriteService::execute(QString action, QVariantMap body)
{
    const auto [status, bytes] = co_await executeRaw(std::move(action), std::move(body));
    if (status >= 200 && status <= 299)
        co_return CloudDecoding::decode<T>(bytes);
    QString message;
    try {
        message = CloudDecoding::decode<CloudErrorBody>(bytes).error;
    } catch (const CloudDecodingError &) {
        message = QStringLiteral("Lernox Cloud request failed (HTTP %1).").arg(status);
    }
    throw LernoxCloudError::server(message);
}
