/*
 * Implements one timed redo of a question. Each setter returns early on an unchanged value;
 * otherwise it stores the new value and calls touch(). touch() marks the attempt dirty in its
 * StudyStore when one is attached, then emits changed(). createdAtMSecs caches its conversion, and
 * setCreatedAt clears that cache.
 */
#include "PracticeAttempt.h"

#include "StudyStore.h"

PracticeAttempt::PracticeAttempt(QUuid questionID, double durationSeconds, int trouble, QDateTime createdAt,
                                 QObject *parent) :
    QObject(parent),
    m_id(QUuid::createUuid()), m_questionID(questionID), m_createdAt(std::move(createdAt)),
    m_durationSeconds(durationSeconds), m_trouble(trouble)
{}

PracticeAttempt *PracticeAttempt::withID(QUuid id, QUuid questionID, double durationSeconds, int trouble,
                                         QDateTime createdAt)
{
    // The constructor gives a fresh random id; it is overwritten so the imported id is kept. The
    // object has no parent.
    auto *a = new PracticeAttempt(questionID, durationSeconds, trouble, std::move(createdAt));
    a->m_id = id;
    return a;
}

void PracticeAttempt::setQuestionID(QUuid v)
{
    if (v == m_questionID)
        return;
    m_questionID = v;
    touch();
}

void PracticeAttempt::setCreatedAt(const QDateTime &v)
{
    if (v == m_createdAt)
        return;
    m_createdAt = v;
    // Clears the cached milliseconds so the next createdAtMSecs call converts the new time.
    m_createdAtMSecs.reset();
    touch();
}

qint64 PracticeAttempt::createdAtMSecs() const
{
    if (!m_createdAtMSecs)
        m_createdAtMSecs = m_createdAt.toMSecsSinceEpoch();
    return *m_createdAtMSecs;
}

void PracticeAttempt::setDurationSeconds(double v)
{
    if (v == m_durationSeconds)
        return;
    m_durationSeconds = v;
    touch();
}

void PracticeAttempt::setTrouble(int v)
{
    if (v == m_trouble)
        return;
    m_trouble = v;
    touch();
}

void PracticeAttempt::touch()
{
    // m_store stays null until StudyStore, a friend class, sets it; without a store only the
    // signal fires.
    if (m_store)
        m_store->markDirty(this);
    emit changed();
}
