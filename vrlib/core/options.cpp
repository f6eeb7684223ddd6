// ZOZOSetOption: the fourteen option words, and the simulator's drawing
// switches, which live in the simulator state.
#include "core/runtime.h"
#include "tracking/simdata.h"

namespace {

// Position of each option in ZOZOOptions; -1 for options that are not words.
int option_word(ZOZOID option)
{
    switch (option) {
    case ZOZO_SHMEM_SIZE: return 0;
    case ZOZO_SHMEM_ADDRESS: return 1;
    case ZOZO_NET_UPDATELOCALDATA: return 2;
    case ZOZO_NET_NUMBUFFERS: return 3;
    case ZOZO_NET_BUFFERSIZE: return 4;
    case ZOZO_PROJ_USEWINDOW: return 5;
    case ZOZO_PROJ_USEMODELVIEW: return 6;
    case ZOZO_PROJ_INCLUDENAVIGATION: return 7;
    case ZOZO_TRACKER_SIGNALRESET: return 8;
    case ZOZO_DIST_NETWORKSLAVE: return 9;
    case ZOZO_GL_SAMPLES: return 10;
    case ZOZO_GL_STENCILSIZE: return 11;
    case ZOZO_GL_ACCUMSIZE: return 12;
    case ZOZO_SCRAMNET_ARENASIZE: return 13;
    default: return -1;
    }
}

bool is_simulator_option(ZOZOID option)
{
    switch (option) {
    case ZOZO_SIM_VIEWMODE:
    case ZOZO_SIM_DRAWWAND:
    case ZOZO_SIM_DRAWUSER:
    case ZOZO_SIM_DRAWOUTLINE:
    case ZOZO_SIM_DRAWTIMING:
    case ZOZO_SIM_DRAWSTATS:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

void ZOZOSimSetOption(ZOZOID option, int value)
{
    _ZOZOsimdata *sim = ZOZOptr->sim;
    switch (option) {
    case ZOZO_SIM_VIEWMODE: sim->viewMode = value; break;
    case ZOZO_SIM_DRAWWAND: sim->drawWand = value; break;
    case ZOZO_SIM_DRAWUSER: sim->drawUser = value; break;
    case ZOZO_SIM_DRAWOUTLINE: sim->drawOutline = value; break;
    case ZOZO_SIM_DRAWTIMING: sim->drawTiming = value; break;
    case ZOZO_SIM_DRAWSTATS: sim->drawStats = value; break;
    default: break;
    }
}

void ZOZOSetOption(ZOZOID option, int value)
{
    int word = option_word(option);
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
