#pragma once

#include "core/CloudRecords.h"

#include <QByteArray>
#include <QCoroTask>

// The cloud operations the question bank screen calls; the cloud service
// implements them, tests use fakes. Every call throws a lernox::Error on failure.
class BankCloud {
public:
    virtual ~BankCloud() = default;
    virtual QCoro::Task<QList<GlobalBankQuestion>> globalBank(QString query, int count) = 0;
    // The image bytes, already decoded strictly from base64.
    virtual QCoro::Task<QByteArray> globalQuestionImage(QString questionID) = 0;
};
