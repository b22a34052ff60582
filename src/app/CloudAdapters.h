#pragma once

#include "AccountBackend.h"
#include "AdminCloud.h"
#include "BankCloud.h"
#include "QuestionAnalysis.h"
#include "practice/PracticeCloud.h"

class AppwriteService;

// The screens' account seam over the shared cloud service.
class AppwriteAccountBackend : public AccountBackend {
    Q_OBJECT
public:
    explicit AppwriteAccountBackend(AppwriteService &cloud, QObject *parent = nullptr);

    std::optional<LernoxUser> user() const override;
    bool isRestoringSession() const override;
    QCoro::Task<> signIn(QString email, QString password) override;
    QCoro::Task<> createAccount(QString name, QString email, QString password) override;
    QCoro::Task<> signOut() override;

private:
    AppwriteService &m_cloud;
};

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

// The bank search and question images of the shared cloud service.
class AppwriteBankCloud : public BankCloud {
public:
    explicit AppwriteBankCloud(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString query, int count) override;
    QCoro::Task<QByteArray> globalQuestionImage(QString questionID) override;

private:
    AppwriteService &m_cloud;
};

// The admin overview of the shared cloud service.
class AppwriteAdminCloud : public AdminCloud {
public:
    explicit AppwriteAdminCloud(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<AdminOverview> adminOverview() override;

private:
    AppwriteService &m_cloud;
};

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
    AppwriteService &m_cloud;
};
