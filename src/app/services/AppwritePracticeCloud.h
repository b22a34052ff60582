/*
 * Declares the practice engine's cloud adapter, which holds only a reference to the service. The
 * service must therefore outlive it, and one service can back several adapters.
 */
#pragma once

#include "practice/PracticeCloud.h"

class AppwriteService;

// What the practice engine needs from the cloud, through the cloud service.
class AppwritePracticeCloud : public PracticeCloud {
public:
    explicit AppwritePracticeCloud(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<QList<double>> embedding(QString text, QString inputType) override;
    QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString query, int count, QStringList excludingIDs) override;
    QCoro::Task<QByteArray> globalQuestionImage(QString questionID) override;
    QCoro::Task<AnswerGrade> gradeAnswer(QString questionID, QString answer, double durationSeconds,
                                         int trouble) override;

private:
    // Borrowed, not owned.
    AppwriteService &m_cloud;
};
