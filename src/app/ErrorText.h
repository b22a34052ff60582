#pragma once

#include "core/Error.h"

#include <QString>
#include <exception>

// The user-facing description of whatever a cloud or store call threw.
inline QString errorDescription(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const lernox::Error &err) {
        return err.description();
    } catch (const std::exception &err) {
        return QString::fromUtf8(err.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}
