#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace cloud {

// Appwrite's abuse limits: fixed one-hour windows aligned to multiples of 3600 s;
// requests 1..limit pass, the next is refused. Every attempt counts.
class RateLimiter {
public:
    struct Verdict {
        bool allowed = true;
        int limit = 0;
        int remaining = 0;
        qint64 reset = 0; // epoch seconds when the window ends
    };

    Verdict hit(const QString &key, int limit, const QDateTime &now);

private:
    qint64 m_window = -1;
    QHash<QString, int> m_counts; // counts of the current window only
};

} // namespace cloud
