#pragma once

#include <QString>

// The analysis state a stored question carries: pending, complete or "failed: <why>".
namespace AiStatus {
inline const QString pending = QStringLiteral("pending");
inline const QString complete = QStringLiteral("complete");
inline QString failed(const QString &description)
{
    return QStringLiteral("failed: ") + description;
}
inline bool isFailed(const QString &status)
{
    return status.startsWith(QLatin1String("failed: "));
}
} // namespace AiStatus
