// The simulator view's state: what the simulator windows draw, which view
// they show, and the UDP command socket that changes the same settings.
#ifndef ZOZO_TRACKING_SIMDATA_H
#define ZOZO_TRACKING_SIMDATA_H

#include "zozo_core.h"

// Shared arena, one per program, made by ZOZOInitSimData during
// configuration. Written without a lock by whichever display thread draws a
// simulator channel (keys, commands) and by ZOZOSetOption; every field is one
// aligned word and readers (projection, desk mode) take the current value.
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
    int commandSocket;     // -1 not yet opened, -2 opening failed, else the socket
    float outsideRotation[16];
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
// One command line as received on the socket (also used by the tests).
void ZOZOSimExecuteCommand(_ZOZOsimdata *sim, const char *text, size_t length);
}

#endif
