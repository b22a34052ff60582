/*
 * Runs the store's daily backup on a global pool thread, one at a time, and reports the folder or
 * error back on the object's own thread. The timer fires first after start()'s delay, then hourly,
 * and each run hands the backup today's date.
 */
#include "AutomaticBackups.h"

#include "portability/Backup.h"
#include "store/StudyStore.h"

#include <QDate>
#include <QThreadPool>

AutomaticBackups::AutomaticBackups(StudyStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The first timeout switches the repeating timer from the start delay to one hour.
        m_timer.setInterval(60 * 60 * 1000);
        runNow();
    });
}

AutomaticBackups::~AutomaticBackups()
{
    // The pool thread holds only the folder name and its own flag; wait for it so it never outlives the process's data.
    QThreadPool::globalInstance()->waitForDone(30000);
}

void AutomaticBackups::start(int firstDelayMs)
{
    m_timer.start(firstDelayMs);
}

void AutomaticBackups::runNow()
{
    // exchange returns the old flag, so a call while a backup runs returns at once; a missing
    // store skips the run.
    if (!m_store || m_running->exchange(true))
        return;
    const QString directory = m_store->directory();
    const QDate today = QDate::currentDate();
    QPointer<AutomaticBackups> self(this);
    // The flag is shared, so the pool task can clear it even after this object is gone.
    auto running = m_running;
    QThreadPool::globalInstance()->start([directory, today, self, running] {
        QString folder, error;
        try {
            folder = lernox::portability::runDailyBackup(directory, today);
        } catch (const lernox::Error &e) {
            error = e.description();
        }
        // Cleared before the queued report, so a finished handler may start another run.
        running->store(false);
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, folder, error] {
                    // Checked again on the receiving thread, since the object may be deleted while
                    // the call waits in the queue.
                    if (!self)
                        return;
                    self->m_lastError = error;
                    emit self->finished(folder, error);
                },
                Qt::QueuedConnection);
    });
}
