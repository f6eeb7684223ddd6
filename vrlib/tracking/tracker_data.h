// The tracker's private state, its back-end class tables, and the entry points
// of the back ends (daemon, simulator, mouse and controllers).
#ifndef ZOZO_TRACKING_TRACKER_DATA_H
#define ZOZO_TRACKING_TRACKER_DATA_H

#include <pthread.h>

#include "zozo_config.h"
#include "zozo_core.h"
#include "zozo_tracking.h"

extern "C" {

typedef int (*ZOZOTrackerInitFn)(ZOZO_ST *);
typedef int (*ZOZOTrackerCountFn)(ZOZO_ST *);
typedef int (*ZOZOTrackerReadFn)(ZOZO_ST *, ZOZO_SENSOR_ST *raw);
typedef void (*ZOZOTrackerResetFn)(void);
typedef void (*ZOZOTrackerExitFn)(void);
typedef int (*ZOZOControllerInitFn)(ZOZO_ST *);
typedef void (*ZOZOControllerReadFn)(ZOZO_ST *, ZOZO_CONTROLLER_ST *);
typedef void (*ZOZOControllerExitFn)(ZOZO_ST *);
typedef int (*ZOZOControllerCountFn)(ZOZO_ST *);

// One row per tracker kind; a row with type 0 ends the table and stands for
// an unsupported kind.
struct ZOZOTrackerClass {
    ZOZOID type;
    ZOZOTrackerInitFn init;
    ZOZOTrackerCountFn numSensors;
    ZOZOTrackerReadFn getReading;
    ZOZOTrackerResetFn reset;
    ZOZOTrackerExitFn exit;
};

struct ZOZOControllerClass {
    ZOZOID type;
    ZOZOControllerInitFn init;
    ZOZOControllerReadFn read;
    ZOZOControllerExitFn exit;
    ZOZOControllerCountFn numButtons;
    ZOZOControllerCountFn numValuators;
};

// Tracker state, shared arena, one per program.
// trackerID: written once by ZOZOTrackerStart or the first inline reading,
//   read by ZOZOHalt (which takes the first word as a thread handle).
// trackerSensors, trackerController, pressedSinceFrame: written by the thread
//   that runs the back end and read by the master display thread at frame
//   end, all only under `lock`; the public sensor records are rewritten
//   under it too.
// rawReadings: private to the thread that runs the back end.
// lock: never freed by the tracker thread's own quit (the frame loop may
//   still take it); ZOZOHalt frees it once every thread has been joined
//   (ZOZOTrackerCleanup with serial tracking, else ZOZOTrackerForget).
// Everything else: written during ZOZOConfigure, read-only afterwards.
struct _ZOZOtrackerData {
    pthread_t trackerID; // must stay first: ZOZOHalt reads it
    const ZOZOTrackerClass *trackerClass;
    const ZOZOControllerClass *controllerClass;
    ZOZO_SENSOR_ST *trackerSensors;
    ZOZO_SENSOR_ST *rawReadings;
    ZOZO_CONTROLLER_ST *trackerController;
    // Controller buttons that went down in some reading since the last frame
    // end (bit i: button i): a press and release between two frame ends is
    // published down for one frame instead of being lost.
    unsigned pressedSinceFrame;
    float unitScale; // back-end units (feet) to library units
    float room_from_transmitter[16];
    float head_from_sensor[16]; // head sensor offset and rotation
    float wand_from_sensor[16]; // every other sensor
    int lock;
    ZOZOCalibrationFunc calibrate;
};

const ZOZOTrackerClass *ZOZOGetTrackerClass(ZOZOID type);
const ZOZOControllerClass *ZOZOGetControllerClass(ZOZOID type);
void ZOZOTrackerInitSensors(ZOZO_ST *zozo);
void ZOZOTrackerInitController(ZOZO_ST *zozo);
void ZOZOTrackerInitTransforms(ZOZO_ST *zozo);
void ZOZOTrackerInitializeDevice(ZOZO_ST *zozo);
void ZOZOTrackerGetNextReading(ZOZO_ST *zozo);
void ZOZOTrackerQuit(void);

// Reading transforms (sensor_transform.cpp).
void ZOZOComputeTransform(const ZOZO_OFFSET_ST *offset, const ZOZO_ROTATIONMATRIX_ST *rotation,
                          float out[16]);
void ZOZOTrackerScaleMeasure(ZOZO_SENSOR_ST *reading, float scale);
void ZOZOTransformSensor(ZOZO_SENSOR_ST *reading, const float room_from_transmitter[16],
                         const float sensor_offset[16]);
void ZOZOTransformSensorAngles(ZOZO_SENSOR_ST *reading, const float room_from_transmitter[16],
                               const float sensor_offset[16]);
void ZOZOTransformSensorVector(const float v[3], const float m[16], float out[3]);

// Tracker daemon back end (daemon_input.cpp).
int ZOZOInitDaemonTracking(ZOZO_ST *zozo);
int ZOZONumDaemonSensors(ZOZO_ST *zozo);
int ZOZOGetDaemonTracking(ZOZO_ST *zozo, ZOZO_SENSOR_ST *raw);
void ZOZOResetDaemonTracking(void);
void ZOZOExitDaemonTracking(void);
int ZOZOInitDaemonController(ZOZO_ST *zozo);
void ZOZOReadDaemonController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller);
int ZOZONumDaemonButtons(ZOZO_ST *zozo);
int ZOZONumDaemonValuators(ZOZO_ST *zozo);

// Simulator back end (simulator.cpp).
int ZOZOInitSimulatorTracking(ZOZO_ST *zozo);
int ZOZONumSimulatorSensors(ZOZO_ST *zozo);
int ZOZOGetSimulatorTracking(ZOZO_ST *zozo, ZOZO_SENSOR_ST *raw);
void ZOZOReadSimulatorController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller);
int ZOZONumSimulatorButtons(ZOZO_ST *zozo);
int ZOZONumSimulatorValuators(ZOZO_ST *zozo);

// Mouse tracker and the desktop controllers (desktop_input.cpp).
int ZOZOInitMouseTracking(ZOZO_ST *zozo);
int ZOZOGetMouseTracking(ZOZO_ST *zozo, ZOZO_SENSOR_ST *raw);
void ZOZOReadMouseController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller);
int ZOZONumMouseButtons(ZOZO_ST *zozo);
int ZOZONumMouseValuators(ZOZO_ST *zozo);
void ZOZOReadCustomController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller);
int ZOZONumCustomButtons(ZOZO_ST *zozo);
int ZOZONumCustomValuators(ZOZO_ST *zozo);
void ZOZOReadPCController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller);
int ZOZONumPCButtons(ZOZO_ST *zozo);
int ZOZONumPCValuators(ZOZO_ST *zozo);

} // extern "C"

#endif
