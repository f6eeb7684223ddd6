// Process-wide queries that need no pipe or channel record: frame number,
// time, button edges, ids, units.
#include "core/runtime.h"
#include "zozo_config.h"

#include <atomic>
#include <sys/time.h>

namespace {
// Presses and releases of each published controller button, counted by the
// master display thread at every frame end. A press that lasted one frame
// is counted even when nobody asked ZOZOButtonChange during that frame.
std::atomic<unsigned> presses[ZOZO_MAX_BUTTONS];
std::atomic<unsigned> releases[ZOZO_MAX_BUTTONS];
int published_down[ZOZO_MAX_BUTTONS]; // master display thread only

// What ZOZOButtonChange has reported: one table for the whole process,
// shared by every caller (an edge is reported to whichever caller asks
// first). Only the application thread is expected to ask; the words are
// atomic all the same.
std::atomic<unsigned> reported_presses[ZOZO_MAX_BUTTONS];
std::atomic<unsigned> reported_releases[ZOZO_MAX_BUTTONS];
std::atomic<int> reported_down[ZOZO_MAX_BUTTONS];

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
    if (!ZOZOptr || !ZOZOptr->controller)
        return 0;
    // One edge per call, in the order they happened: a click between two
    // calls gives +1, then -1.
    const int b = n - 1;
    if (!reported_down[b]) {
        if (presses[b] == reported_presses[b])
            return 0;
        reported_presses[b]++;
        reported_down[b] = 1;
        return 1;
    }
    if (releases[b] == reported_releases[b])
        return 0;
    reported_releases[b]++;
    reported_down[b] = 0;
    return -1;
}

void ZOZONoteButtonEdges(void)
{
    if (!ZOZOptr || !ZOZOptr->controller)
        return;
    for (int b = 0; b < ZOZO_MAX_BUTTONS; b++) {
        int down = ZOZOptr->controller->button[b] != 0;
        if (down == published_down[b])
            continue;
        published_down[b] = down;
        (down ? presses : releases)[b]++;
    }
}

int ZOZONewID(void) { return ++id_counter; }

ZOZOID ZOZOUnits(void) { return ZOZOConfig ? ZOZOConfig->Units : ZOZO_NULL; }

} // extern "C"
