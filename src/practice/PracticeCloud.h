#pragma once

#include "core/CloudRecords.h"

#include <QByteArray>
#include <QCoroTask>

// What the practice engine needs from the cloud; the cloud service implements
// it, tests use fakes. Every call throws a lernox::Error on failure.
class PracticeCloud {
public:
    virtual ~PracticeCloud() = default;
    virtual QCoro::Task<QList<double>> embedding(QString text, QString inputType) = 0;
    virtual QCoro::Task<QList<GlobalBankQuestion>> globalQuiz(QString query, int count, QStringList excludingIDs) = 0;
    virtual QCoro::Task<QByteArray> globalQuestionImage(QString questionID) = 0;
    virtual QCoro::Task<AnswerGrade> gradeAnswer(QString questionID, QString answer, double durationSeconds,
                                                 int trouble) = 0;
};
