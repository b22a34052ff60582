#pragma once

#include "core/Error.h"

#include <QString>
#include <atomic>

namespace lernox::portability {

// Every failure of a backup, restore, export or import; the description is what the student reads.
class PortabilityError : public lernox::Error {
public:
    using lernox::Error::Error;
};

// The student pressed Cancel; whatever was half done has been removed.
class Cancelled : public PortabilityError {
public:
    Cancelled() : PortabilityError(QStringLiteral("Cancelled.")) {}
};

// Shared between a worker thread and the screen that shows it: counts and the cancel request.
class Progress {
public:
    void setTotal(qint64 total) { m_total.store(total); }
    void advance(qint64 n = 1) { m_done.fetch_add(n); }
    void setDone(qint64 done) { m_done.store(done); }
    qint64 done() const { return m_done.load(); }
    qint64 total() const { return m_total.load(); }

    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Throws Cancelled once cancel() has been called.
    void check() const
    {
        if (isCancelled())
            throw Cancelled();
    }

private:
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
    std::atomic<bool> m_cancelled{false};
};

// For callers that want neither counts nor cancelling.
inline Progress &noProgress()
{
    thread_local Progress p;
    return p;
}

} // namespace lernox::portability
