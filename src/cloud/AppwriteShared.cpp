/*
 * Builds the process-wide services once, on first use, from the build-time configuration, an HTTP
 * client and a keychain session store that has a file fallback.
 */
#include "AppwriteService.h"
#include "CloudConfig.h"
#include "OpenRouterService.h"
#include "net/HttpClient.h"

AppwriteService &AppwriteService::shared()
{
    // Lives for the whole process, like the application object it belongs to.
    static AppwriteService *instance = new AppwriteService(
        CloudConfig::endpoint(), CloudConfig::project(), CloudConfig::functionId(), std::make_shared<net::HttpClient>(),
        std::make_shared<KeychainSessionStore>(QStringLiteral("Lernox"), QStringLiteral("cloud-session"),
                                               KeychainSessionStore::defaultFallbackPath()));
    return *instance;
}

OpenRouterService &OpenRouterService::shared()
{
    // Holds a reference to the AppwriteService singleton, which is never deleted, so the reference
    // stays valid.
    static OpenRouterService instance(AppwriteService::shared());
    return instance;
}
