#pragma once

#include "SessionPreferences.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The three study-session preferences as one live object that every window shares:
// each change is written to the settings store at once and announced, so a dashboard
// follows a sheet of another window.
class StudySession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("shared by the app")
    Q_PROPERTY(QString context READ context WRITE setContext NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)

public:
    // `settingsFile` empty: the application's standard settings.
    explicit StudySession(QString settingsFile = {}, QObject *parent = nullptr);

    QString context() const { return m_values.sessionContext; }
    void setContext(const QString &v);
    QString url() const { return m_values.sessionURL; }
    void setUrl(const QString &v);
    bool active() const { return m_values.sessionActive; }
    void setActive(bool v);
    SessionPreferences values() const { return m_values; }

signals:
    void changed();

private:
    void write();

    QString m_settingsFile;
    SessionPreferences m_values;
};
