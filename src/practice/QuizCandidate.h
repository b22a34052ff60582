#pragma once

#include "store/QuestionRecord.h"

#include <QPointer>
#include <QUuid>

#include <limits>

// A question chosen for a practice test with its score. It refers to the
// store's record; the pointer clears itself if the record is deleted meanwhile.
struct QuizCandidate {
    QPointer<QuestionRecord> question;
    // The rank among the candidates: meaning plus trouble, success, recency and redo times.
    // Not a percentage of anything; only its order means something.
    double score = 0;
    // How closely the question matches the request itself, 0...1 (the meaning or the share
    // of the request's words); NaN where nothing was matched.
    double match = std::numeric_limits<double>::quiet_NaN();

    QuizCandidate() = default;
    QuizCandidate(QuestionRecord *q, double s, double m = std::numeric_limits<double>::quiet_NaN()) :
        question(q), score(s), match(m), m_id(q ? q->id() : QUuid())
    {}

    // Identity for lists and de-duplication: the question's id, kept even after deletion.
    QUuid id() const { return m_id; }

private:
    QUuid m_id;
};
