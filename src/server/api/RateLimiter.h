#pragma once

#include "CloudStore.h"

#include <QDateTime>
#include <QString>

namespace cloud {

// Appwrite's abuse limits: fixed one-hour windows aligned to multiples of 3600 s;
// requests 1..limit pass, the next is refused. Every attempt counts. The counts live in
// the store, so that instances sharing a database share them.
class RateLimiter {
public:
    struct Verdict {
        bool allowed = true;
        int limit = 0;
        int remaining = 0;
        qint64 reset = 0; // epoch seconds when the window ends
    };

    explicit RateLimiter(CloudStore &store) : m_store(store) {}

    Verdict hit(const QString &key, int limit, const QDateTime &now);

private:
    CloudStore &m_store;
};

} // namespace cloud
