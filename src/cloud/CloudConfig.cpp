/*
 * Turns the build-time macros into the endpoint URL, the project ID and the function ID.
 */
#include "CloudConfig.h"

namespace CloudConfig {

QUrl endpoint()
{
    return QUrl(QStringLiteral(LERNOX_CLOUD_ENDPOINT));
}

QString project()
{
    return QStringLiteral(LERNOX_CLOUD_PROJECT);
}

QString functionId()
{
    return QStringLiteral(LERNOX_CLOUD_FUNCTION);
}

} // namespace CloudConfig
