#pragma once

#include "AdminCloud.h"

class AppwriteService;

// The admin overview of the shared cloud service.
class AppwriteAdminCloud : public AdminCloud {
public:
    explicit AppwriteAdminCloud(AppwriteService &cloud) : m_cloud(cloud) {}

    QCoro::Task<AdminOverview> adminOverview() override;

private:
    AppwriteService &m_cloud;
};
