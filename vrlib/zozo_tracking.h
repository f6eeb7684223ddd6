/* Public tracking interface of the runtime: the sensor and controller records
 * the frame loop publishes once per frame, and the tracker's few entry points
 * for applications. */
#ifndef ZOZO_TRACKING_H
#define ZOZO_TRACKING_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called on every raw reading of an active sensor, in the back end's own
 * units and frame, before scaling and transforms; may change it in place. */
typedef void (*ZOZOCalibrationFunc)(ZOZO_SENSOR_ST *reading, int sensor);

/* The published head (sensor 0), first wand (sensor 1) and controller.
 * Rewritten only by the master display thread at frame end, under the
 * tracker's lock. Display threads read them directly (the frame barrier keeps
 * the rewrite out of their frame); any other thread reads them through the
 * queries (ZOZOGetPosition and the like, ZOZOGetController), which copy a
 * record under the same lock, so it never sees half of two frames. */
extern ZOZO_SENSOR_ST *ZOZOSensor1;
extern ZOZO_SENSOR_ST *ZOZOSensor2;
extern ZOZO_CONTROLLER_ST *ZOZOController;

/* A copy of the published controller as one frame end left it; all zero
 * before the tracker exists. */
void ZOZOGetController(ZOZO_CONTROLLER_ST *controller);

void ZOZOSetCalibrationFunc(ZOZOCalibrationFunc func);
void ZOZOResetTracker(void);
void ZOZOGetTimestamp(ZOZO_TIMESTAMP_ST *stamp);
int ZOZODefaultNumSensors(ZOZO_ST *zozo);

/* Distribution hooks: the master hands its newest readings out, every other
 * node takes them in. */
void ZOZODistribInitTracking(ZOZO_ST *zozo);
void ZOZODistribGetTracking(ZOZO_SENSOR_ST *sensors, ZOZO_CONTROLLER_ST *controller);
void ZOZODistribSaveTracking(ZOZO_SENSOR_ST *sensors, ZOZO_CONTROLLER_ST *controller);

#ifdef __cplusplus
}
#endif

#endif
