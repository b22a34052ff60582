#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>

class StudyStore;

// Once a day while the app runs: a backup of the store into Lernox.backups/<date>,
// made on a pool thread from a snapshot (the store keeps working meanwhile).
class AutomaticBackups : public QObject {
    Q_OBJECT
public:
    explicit AutomaticBackups(StudyStore *store, QObject *parent = nullptr);
    ~AutomaticBackups() override;

    // Checks now and then every hour.
    void start(int firstDelayMs = 5000);
    // Makes today's backup unless there is one; returns at once.
    void runNow();
    bool running() const { return m_running->load(); }
    QString lastError() const { return m_lastError; }

signals:
    void finished(const QString &folder, const QString &error);

private:
    StudyStore *m_store;
    QTimer m_timer;
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
    QString m_lastError;
};
