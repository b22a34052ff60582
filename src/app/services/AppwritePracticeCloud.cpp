/*
 * Implements the practice cloud interface by forwarding each call to the shared service. Arguments
 * are moved into the service call, its result is awaited and returned as is, and any exception it
 * throws propagates out of the task.
 */
#include "AppwritePracticeCloud.h"

#include "cloud/AppwriteService.h"

QCoro::Task<QList<double>> AppwritePracticeCloud::embedding(QString text, QString inputType)
{
    co_return co_await m_cloud.embedding(std::move(text), std::move(inputType));
}

QCoro::Task<QList<GlobalBankQuestion>> AppwritePracticeCloud::globalQuiz(QString query, int count,
                                                                         QStringList excludingIDs)
{
    co_return co_await m_cloud.globalQuiz(std::move(query), count, std::move(excludingIDs));
}

QCoro::Task<QByteArray> AppwritePracticeCloud::globalQuestionImage(QString questionID)
{
    co_return co_await m_cloud.globalQuestionImage(std::move(questionID));
}

// The grade depends on time and trouble as well as the answer text. All four are passed through
// untouched.
QCoro::Task<AnswerGrade> AppwritePracticeCloud::gradeAnswer(QString questionID, QString answer, double durationSeconds,
                                                            int trouble)
{
    co_return co_await m_cloud.gradeAnswer(std::move(questionID), std::move(answer), durationSeconds, trouble);
}
