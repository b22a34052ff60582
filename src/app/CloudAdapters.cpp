/*
 * Adapts the shared AppwriteService to each interface the screens and the practice engine use.
 * Each coroutine method moves its arguments into the matching service call and awaits it, so
 * results and exceptions reach the caller unchanged. The account adapter also reads the user and
 * the restore state from the service and relays the service's signals for both as its own.
 */
#include "CloudAdapters.h"

#include "cloud/AppwriteService.h"

AppwriteAccountBackend::AppwriteAccountBackend(AppwriteService &cloud, QObject *parent) :
    AccountBackend(parent), m_cloud(cloud)
{
    // Relaying these signals keeps screens that hold only an AccountBackend informed without
    // knowing the service.
    connect(&m_cloud, &AppwriteService::userChanged, this, &AccountBackend::userChanged);
    connect(&m_cloud, &AppwriteService::isRestoringSessionChanged, this, &AccountBackend::isRestoringSessionChanged);
}

// Reads the service's user on each call; nothing is cached here.
std::optional<LernoxUser> AppwriteAccountBackend::user() const
{
    return m_cloud.user();
}

bool AppwriteAccountBackend::isRestoringSession() const
{
    return m_cloud.isRestoringSession();
}

QCoro::Task<> AppwriteAccountBackend::signIn(QString email, QString password)
{
    // The coroutine owns its copies of the strings, so they can be moved into the service call.
    co_await m_cloud.signIn(std::move(email), std::move(password));
}

QCoro::Task<> AppwriteAccountBackend::createAccount(QString name, QString email, QString password)
{
    co_await m_cloud.createAccount(std::move(name), std::move(email), std::move(password));
}

QCoro::Task<> AppwriteAccountBackend::signOut()
{
    co_await m_cloud.signOut();
}

QCoro::Task<QuestionSubmission> AppwriteQuestionAnalysis::submitQuestion(std::optional<QByteArray> imageData,
                                                                         QString note, QString context,
                                                                         QString sourceURL, int trouble,
                                                                         double durationSeconds)
{
    // The service's value is passed straight through; anything the service throws propagates to
    // whoever awaits this task.
    co_return co_await m_cloud.submitQuestion(std::move(imageData), std::move(note), std::move(context),
                                              std::move(sourceURL), trouble, durationSeconds);
}

QCoro::Task<> AppwriteQuestionAnalysis::testConnection()
{
    // The connection test is the service's ping: it succeeds when the ping completes without
    // throwing.
    co_await m_cloud.ping();
}

QCoro::Task<QList<GlobalBankQuestion>> AppwriteBankCloud::globalBank(QString query, int count)
{
    co_return co_await m_cloud.globalBank(std::move(query), count);
}

QCoro::Task<QByteArray> AppwriteBankCloud::globalQuestionImage(QString questionID)
{
    co_return co_await m_cloud.globalQuestionImage(std::move(questionID));
}

QCoro::Task<AdminOverview> AppwriteAdminCloud::adminOverview()
{
    co_return co_await m_cloud.adminOverview();
}

QCoro::Task<QList<double>> AppwritePracticeCloud::embedding(QString text, QString inputType)
{
    co_return co_await m_cloud.embedding(std::move(text), std::move(inputType));
}

QCoro::Task<QList<GlobalBankQuestion>> AppwritePracticeCloud::globalQuiz(QString query, int count,
                                                                         QStringList excludingIDs)
{
    // The excluded IDs are moved along as given; this adapter does no filtering of its own.
    co_return co_await m_cloud.globalQuiz(std::move(query), count, std::move(excludingIDs));
}

QCoro::Task<QByteArray> AppwritePracticeCloud::globalQuestionImage(QString questionID)
{
    co_return co_await m_cloud.globalQuestionImage(std::move(questionID));
}

QCoro::Task<AnswerGrade> AppwritePracticeCloud::gradeAnswer(QString questionID, QString answer,
                                                            double durationSeconds, int trouble)
{
    // The arguments keep the same order as the service's parameters, durationSeconds before
    // trouble.
    co_return co_await m_cloud.gradeAnswer(std::move(questionID), std::move(answer), durationSeconds, trouble);
}
