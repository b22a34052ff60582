#pragma once

#include "store/QuestionRecord.h"

#include <QPointer>
#include <QUuid>

// A question chosen for a practice test with its score. It refers to the
// store's record; the pointer clears itself if the record is deleted meanwhile.
struct QuizCandidate {
    QPointer<QuestionRecord> question;
    double score = 0;

    QuizCandidate() = default;
    QuizCandidate(QuestionRecord *q, double s) : question(q), score(s), m_id(q ? q->id() : QUuid()) {}

    // Identity for lists and de-duplication: the question's id, kept even after deletion.
    QUuid id() const { return m_id; }

private:
    QUuid m_id;
};
