#pragma once

#include <QString>
#include <QUrl>

// Where the desktop app finds its backend; fixed at build time (CMake cache variables
// LERNOX_CLOUD_ENDPOINT, LERNOX_CLOUD_PROJECT, LERNOX_CLOUD_FUNCTION).
namespace CloudConfig {
QUrl endpoint();
QString project();
QString functionId();
} // namespace CloudConfig
