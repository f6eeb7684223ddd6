// Cluster distribution, single-node build: this node is always the
// distribution master and there is nobody to meet at the distribution
// barriers. A configuration that asks for a cluster is told so once and runs
// on this node alone.
#include "core/runtime.h"

extern "C" {

int ZOZODistribMaster(void) { return 1; }

void ZOZODistribConfigure(ZOZO_ST *zozo)
{
    if (zozo && zozo->config && zozo->config->Distribution != ZOZO_NULL)
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZODistribConfigure): cluster distribution is not "
                            "available in this build; running as a single node\n");
}

void ZOZODistribInit(ZOZO_ST *) {}
void ZOZODistribBarrier(int) {}
int ZOZODistribOpenConnection(int) { return 1; }
void ZOZODistribCloseConnection(int) {}
void ZOZODistribWrite(int, void *, int) {}
int ZOZODistribRead(int, void *, int) { return 0; }
void ZOZODistribExit(ZOZO_ST *) {}
void ZOZODistribCleanup(void) {}

} // extern "C"
