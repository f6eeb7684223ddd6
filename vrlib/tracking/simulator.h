// The simulated head and wands that the keyboard and mouse move.
#ifndef ZOZO_TRACKING_SIMULATOR_H
#define ZOZO_TRACKING_SIMULATOR_H

#include "zozo_core.h"

constexpr int kMaxSimWands = 31;

// Touched only by the thread that runs the simulator back end (the tracker
// thread, or the master display thread with serial tracking).
struct SimulatorState {
    ZOZO_SENSOR_ST head;
    ZOZO_SENSOR_ST wand[ZOZO_MAX_SENSORS];
    int numWands = 2;
    int currentWand = 0;
    int lastX = 0, lastY = 0;
    bool deskPlaneReady = false;
    float deskPlane[4] = {0, 0, 0, 0}; // n.x, n.y, n.z, d
    int joystickWidth = -1, joystickHeight = -1;
};

extern SimulatorState ZOZOSim;

extern "C" {
void ZOZOSimRotateHeadLR(int d);
void ZOZOSimRotateHeadUD(int d);
void ZOZOSimMoveHeadLR(int d);
void ZOZOSimMoveHeadUD(int d);
void ZOZOSimMoveHeadFB(int d);
void ZOZOSimMoveWandXZ(int dx, int dy);
void ZOZOSimMoveWandXY(int dx, int dy);
void ZOZOSimRotateWand(int dx, int dy);
void ZOZOSimRollWand(float degrees);
void ZOZOSimClampHead(void);
void ZOZOSimClampWand(void);
void ZOZOSimClampDesk(void);
void ZOZOSimInitializeHead(void);
void ZOZOSimInitializeWand(void);
void ZOZOSimCheckHeadmoveDevices(void);
void ZOZOSimCheckWandmoveDevices(void);
void ZOZOSimCheckMouseJoystick(ZOZO_CONTROLLER_ST *controller);
}

#endif
