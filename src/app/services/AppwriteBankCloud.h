#pragma once

#include "BankCloud.h"

class AppwriteService;

// The bank search and question images of the shared cloud service.
class AppwriteBankCloud : public BankCloud {
public:
    explicit AppwriteBankCloud(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString query, int count) override;
    QCoro::Task<QByteArray> globalQuestionImage(QString questionID) override;

private:
    AppwriteService &m_cloud;
};
