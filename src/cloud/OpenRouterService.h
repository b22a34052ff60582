#pragma once

#include "AppwriteService.h"

// Entry point for question analysis, search embeddings and the connection test;
// stateless, it forwards every call to the cloud service.
class OpenRouterService {
public:
    explicit OpenRouterService(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note, QString context,
                                                   QString sourceURL, int trouble, double durationSeconds);
    QCoro::Task<QList<double>> embedding(QString text, QString inputType);
    // Returns when the cloud function answers the probe with 2xx; throws as any execution does.
    QCoro::Task<> testConnection();

private:
    AppwriteService &m_cloud;
};
