/*
 * Opens a real StudyStore in a fresh temporary folder and adds questions and attempts with one
 * call each. Records are inserted but not saved, so each test decides when to save. `dir` is
 * declared before `store`, so the folder exists when the store opens and is removed only after the
 * store is destroyed.
 */
#pragma once

#include "store/PracticeAttempt.h"
#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QTemporaryDir>
#include <QUuid>
#include <memory>

// A real store in a temporary folder, with short ways to add records.
struct StudyStoreFixture {
    QTemporaryDir dir;
    std::unique_ptr<StudyStore> store = StudyStore::open(dir.path());
    QDateTime start = QDateTime(QDate(2026, 11, 2), QTime(9, 30));

    QuestionRecord *question(const QString &topic, double seconds, int trouble)
    {
        auto *q = new QuestionRecord(std::nullopt, QString(), trouble, seconds, QString(), QString(), QString());
        q->setTopic(topic);
        store->insert(q);
        return q;
    }
    PracticeAttempt *attempt(const QUuid &questionID, double seconds, int trouble, const QDateTime &at)
    {
        auto *a = new PracticeAttempt(questionID, seconds, trouble, at);
        store->insert(a);
        return a;
    }
    PracticeAttempt *attempt(const QuestionRecord *q, double seconds, int trouble, int day)
    {
        return attempt(q->id(), seconds, trouble, start.addDays(day));
    }
};
