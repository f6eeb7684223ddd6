// ZOZOSetOption: the fourteen option words, and the simulator's drawing
// switches, which live in the simulator state.
#include "core/runtime.h"
#include "tracking/simdata.h"

namespace {

bool is_simulator_option(ZOZOID option)
{
    switch (option) {
    case ZOZO_SIM_VIEWMODE:
    case ZOZO_SIM_DRAWWAND:
    case ZOZO_SIM_DRAWUSER:
    case ZOZO_SIM_DRAWOUTLINE:
    case ZOZO_SIM_DRAWTIMING:
    case ZOZO_SIM_DRAWSTATS: return true;
    default: return false;
    }
}

} // namespace

extern "C" {

void ZOZOSimSetOption(ZOZOID option, int value)
{
    // The display thread that draws the simulator reads these every frame.
    _ZOZOsimdata *sim = ZOZOptr->sim;
    switch (option) {
    case ZOZO_SIM_VIEWMODE: __atomic_store_n(&sim->viewMode, value, __ATOMIC_RELAXED); break;
    case ZOZO_SIM_DRAWWAND: __atomic_store_n(&sim->drawWand, value, __ATOMIC_RELAXED); break;
    case ZOZO_SIM_DRAWUSER: __atomic_store_n(&sim->drawUser, value, __ATOMIC_RELAXED); break;
    case ZOZO_SIM_DRAWOUTLINE: __atomic_store_n(&sim->drawOutline, value, __ATOMIC_RELAXED); break;
    case ZOZO_SIM_DRAWTIMING: __atomic_store_n(&sim->drawTiming, value, __ATOMIC_RELAXED); break;
    case ZOZO_SIM_DRAWSTATS: __atomic_store_n(&sim->drawStats, value, __ATOMIC_RELAXED); break;
    default: break;
    }
}

void ZOZOSetOption(ZOZOID option, int value)
{
    int word = ZOZOOptionWord(option);
    if (word >= 0) {
        ZOZOOptions[word] = value;
        return;
    }
    if (is_simulator_option(option)) {
        // The simulator state exists only once the runtime is configured.
        if (ZOZOptr && ZOZOptr->sim)
            ZOZOSimSetOption(option, value);
        return;
    }
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOSetOption): Invalid option %d\n", option);
}

} // extern "C"
