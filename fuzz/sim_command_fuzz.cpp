// Fuzzes the simulator's command datagrams: whatever arrives on the UDP
// command port is handed to the command reader of a configured runtime.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/runtime.h"
#include "tracking/simdata.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A runtime without windows: no active wall, simulator tracking.
    static char walls[] = "walls *";
    static char *defaults[] = {walls, nullptr};
    setenv("HOME", "/nonexistent", 1);
    setenv("ZOZO_HOME", "/nonexistent", 1);
    ZOZOConfigure(nullptr, nullptr, defaults);
    // The help command prints pages; keep the output quiet.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Datagrams are at most what the socket reader takes in one receive.
    if (size > 65536)
        return 0;
    ZOZOSimExecuteCommand(ZOZOptr->sim, reinterpret_cast<const char *>(data), size);
    return 0;
}
