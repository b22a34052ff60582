#pragma once

#include "QuestionAnalysis.h"

class AppwriteService;

// Question analysis and the connection test of the shared cloud service.
class AppwriteQuestionAnalysis : public QuestionAnalysis {
public:
    explicit AppwriteQuestionAnalysis(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<QuestionSubmission> submitQuestion(std::optional<QByteArray> imageData, QString note, QString context,
                                                   QString sourceURL, int trouble, double durationSeconds) override;
    QCoro::Task<> testConnection() override;

private:
    AppwriteService &m_cloud;
};
