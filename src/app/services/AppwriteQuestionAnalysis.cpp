/*
 * Adapts the analysis calls of the capture sheet and the settings screen to the shared service.
 * Each service call is awaited and its exceptions propagate.
 */
#include "AppwriteQuestionAnalysis.h"

#include "cloud/AppwriteService.h"

QCoro::Task<QuestionSubmission> AppwriteQuestionAnalysis::submitQuestion(std::optional<QByteArray> imageData,
                                                                         QString note, QString context,
                                                                         QString sourceURL, int trouble,
                                                                         double durationSeconds)
{
    co_return co_await m_cloud.submitQuestion(std::move(imageData), std::move(note), std::move(context),
                                              std::move(sourceURL), trouble, durationSeconds);
}

// The connection test is the service's ping: it succeeds when the ping completes without throwing.
QCoro::Task<> AppwriteQuestionAnalysis::testConnection()
{
    co_await m_cloud.ping();
}
