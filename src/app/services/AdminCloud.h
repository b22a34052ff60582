#pragma once

#include "core/CloudRecords.h"

#include <QCoroTask>

// The cloud operation the admin dashboard calls; the server decides who may see it.
class AdminCloud {
public:
    virtual ~AdminCloud() = default;
    virtual QCoro::Task<AdminOverview> adminOverview() = 0;
};
