/*
 * Holds the preferences read once at construction; a setter ignores an unchanged value, otherwise
 * it writes and emits changed.
 */
#include "StudySession.h"

StudySession::StudySession(QString settingsFile, QObject *parent) :
    QObject(parent), m_settingsFile(std::move(settingsFile)), m_values(SessionPreferences::read(m_settingsFile))
{}

void StudySession::setContext(const QString &v)
{
    if (v == m_values.sessionContext)
        return;
    m_values.sessionContext = v;
    write();
}

void StudySession::setUrl(const QString &v)
{
    if (v == m_values.sessionURL)
        return;
    m_values.sessionURL = v;
    write();
}

void StudySession::setActive(bool v)
{
    if (v == m_values.sessionActive)
        return;
    m_values.sessionActive = v;
    write();
}

void StudySession::write()
{
    // All three values are written, not only the changed one.
    m_values.write(m_settingsFile);
    emit changed();
}
