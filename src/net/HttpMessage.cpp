/*
 * Linear, case-insensitive scans of a header list: headerValue returns the first matching value or
 * an empty array, and headerValues returns every match in order.
 */
#include "HttpMessage.h"

namespace net {

QByteArray headerValue(const Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QList<QByteArray> headerValues(const Headers &headers, const QByteArray &name)
{
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            out.append(value);
    return out;
}

} // namespace net
