// Networked users, single-user build: no network thread is started. A
// configuration or application that asks for networking is told so.
#include "core/runtime.h"

extern "C" {

void ZOZONetInitData(ZOZO_ST *zozo)
{
    if (zozo && zozo->config && zozo->config->Network != ZOZO_NULL)
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZONetInitData): networked users are not available "
                            "in this build; running without network\n");
}

void ZOZONetStart(ZOZO_CONFIG_ST *) {}
void ZOZONetUpdateLocalData(void) {}
void ZOZONetCleanup(void) {}

void ZOZONetAddCallback(ZOZOID type, ZOZOCALLBACK, void *)
{
    ZOZOFPrintf(stderr,
                "VURE WARNING (ZOZOAddCallback): networked users are not available in "
                "this build; callback type %d ignored\n",
                type);
}

} // extern "C"
