/*
 * Returns one function-local instance, built on first use and shared process-wide.
 */
#include "AppServices.h"

AppServices &AppServices::shared()
{
    static AppServices services;
    return services;
}
