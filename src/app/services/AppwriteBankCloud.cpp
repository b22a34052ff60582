/*
 * Forwards both bank calls to the service, awaiting each and returning its result. Errors
 * propagate to the caller.
 */
#include "AppwriteBankCloud.h"

#include "cloud/AppwriteService.h"

QCoro::Task<QList<GlobalBankQuestion>> AppwriteBankCloud::globalBank(QString query, int count)
{
    co_return co_await m_cloud.globalBank(std::move(query), count);
}

QCoro::Task<QByteArray> AppwriteBankCloud::globalQuestionImage(QString questionID)
{
    co_return co_await m_cloud.globalQuestionImage(std::move(questionID));
}
