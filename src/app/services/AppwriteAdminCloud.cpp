/*
 * Returns the service's admin overview unchanged, and its failures propagate.
 */
#include "AppwriteAdminCloud.h"

#include "cloud/AppwriteService.h"

QCoro::Task<AdminOverview> AppwriteAdminCloud::adminOverview()
{
    co_return co_await m_cloud.adminOverview();
}
