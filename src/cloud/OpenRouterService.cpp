/*
 * Forwards each call to the AppwriteService it holds, moving the string and byte arguments along;
 * results and errors pass through unchanged.
 */
#include "OpenRouterService.h"

QCoro::Task<QuestionSubmission> OpenRouterService::submitQuestion(std::optional<QByteArray> imageData, QString note,
                                                                  QString context, QString sourceURL, int trouble,
                                                                  double durationSeconds)
{
    co_return co_await m_cloud.submitQuestion(std::move(imageData), std::move(note), std::move(context),
                                              std::move(sourceURL), trouble, durationSeconds);
}

QCoro::Task<QList<double>> OpenRouterService::embedding(QString text, QString inputType)
{
    co_return co_await m_cloud.embedding(std::move(text), std::move(inputType));
}

QCoro::Task<> OpenRouterService::testConnection()
{
    // The connection test is the cloud function's "ping" action, whose reply is accepted as any
    // JSON object.
    co_await m_cloud.ping();
}
