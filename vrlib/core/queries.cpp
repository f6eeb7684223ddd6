// Process-wide queries that need no pipe or channel record: frame number,
// time, button edges, ids, units.
#include "core/runtime.h"
#include "zozo_config.h"

#include <atomic>
#include <sys/time.h>

namespace {
// Previous button states, one table for the whole process, shared by every
// caller of ZOZOButtonChange (an edge is reported to whichever caller asks
// first). Only the application thread is expected to ask.
int previous_button[ZOZO_MAX_BUTTONS];
std::atomic<int> id_counter{0};
} // namespace

extern "C" {

int ZOZOGetFrameNumber(void)
{
    if (!ZOZOptr || !ZOZOptr->disp)
        return 0;
    return __atomic_load_n(&ZOZOptr->disp->frameNumber, __ATOMIC_ACQUIRE);
}

double ZOZOGetTime(void)
{
    if (!ZOZORunning() || !ZOZOStartTime)
        return 0.0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (static_cast<double>(now.tv_sec) - ZOZOStartTime->sec) +
           (static_cast<double>(now.tv_usec) - ZOZOStartTime->usec) / 1000000.0;
}

int ZOZOButtonChange(int n)
{
    if (n < 1 || n > ZOZO_MAX_BUTTONS) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOButtonChange): button # %d out of range\n", n);
        return 0;
    }
    int now = 0;
    if (ZOZOptr && ZOZOptr->controller)
        now = ZOZOptr->controller->button[n - 1] != 0;
    int change = now - previous_button[n - 1];
    previous_button[n - 1] = now;
    return change;
}

int ZOZONewID(void) { return ++id_counter; }

ZOZOID ZOZOUnits(void) { return ZOZOConfig ? ZOZOConfig->Units : ZOZO_NULL; }

} // extern "C"
