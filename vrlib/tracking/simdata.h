// The simulator view's state: what the simulator windows draw, which view
// they show, and the UDP command socket that changes the same settings.
#ifndef ZOZO_TRACKING_SIMDATA_H
#define ZOZO_TRACKING_SIMDATA_H

#include "zozo_core.h"

// Shared arena, one per program, made by ZOZOInitSimData during
// configuration. Every display thread that draws a simulator channel reads
// the keys and commands, so several may write at once:
// - the settings words are written whole (atomic stores) by those threads
//   and ZOZOSetOption; readers (projection, desk mode) take the current value;
// - outsideRotation, sixteen words changed by a read-modify-write, only
//   under `lock`, by writers and readers (ZOZOSimOutsideRotation) alike;
// - commandSocket is claimed by one thread (-1 to -3 with a compare-and-swap)
//   before it opens the socket, so two pipes never both open one;
// - reinitRequest asks the thread that runs the simulator back end to
//   re-initialise the simulated sensors (D and C keys, "device" command):
//   only that thread ever writes the simulator's head and wands.
struct _ZOZOsimdata {
    int viewMode; // 0 through the view wall, 1 the user's view, 2 outside view
    int drawWand;
    int drawUser; // outside view only
    int blackout;
    int drawOutline;
    int drawTiming;
    int drawStats;         // stored and toggled; nothing is drawn for it
    float outsideDistance; // camera distance of the outside view, library units
    int viewWall;          // ZOZO_WALL_ID; ZOZO_SCREEN7_WALL is the desk
    int commandPort;       // <= 0: no command socket
    int commandSocket;     // -1 not yet opened, -2 opening failed, -3 being opened, else the socket
    float outsideRotation[16];
    int lock;          // IPC lock guarding outsideRotation
    int reinitRequest; // 0 none; else the re-initialisation asked for (see simulator.cpp)
};

// The settings above change under the feet of the threads that draw; every
// read of one goes through here so it is one whole atomic word.
static inline int ZOZOSimSetting(const int *field)
{
    return __atomic_load_n(field, __ATOMIC_RELAXED);
}

extern "C" {
void ZOZOSimPostDraw(ZOZO_WALL_ID wall, ZOZOID eye);
void ZOZOSimCheckInput(_ZOZOsimdata *sim);
void ZOZOSimCheckNetworkCommands(_ZOZOsimdata *sim);
void ZOZOSimCheckToggleKeys(_ZOZOsimdata *sim);
void ZOZOSimCheckViewControls(_ZOZOsimdata *sim);
void ZOZOSimCreateCommandSocket(_ZOZOsimdata *sim);
void ZOZOSimPrintHelp(void);
int ZOZOSimDeskMode(void);
// The outside-view rotation as one consistent copy.
void ZOZOSimOutsideRotation(_ZOZOsimdata *sim, float out[16]);
// Re-initialises the simulated sensors: at once when the caller runs the
// simulator back end, else at the back end's next reading. `desk`: push the
// wands onto the desk as they are placed.
void ZOZOSimRequestReinit(_ZOZOsimdata *sim, int desk);
// Simulator back end, at each reading: carries out a pending request.
void ZOZOSimTakeReinitRequest(_ZOZOsimdata *sim);
// One command line as received on the socket (also used by the tests).
void ZOZOSimExecuteCommand(_ZOZOsimdata *sim, const char *text, size_t length);
}

#endif
