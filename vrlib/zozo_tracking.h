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
 * Rewritten only by the master display thread at frame end; everyone else
 * reads them without a lock and sees one pose per frame. */
extern ZOZO_SENSOR_ST *ZOZOSensor1;
extern ZOZO_SENSOR_ST *ZOZOSensor2;
extern ZOZO_CONTROLLER_ST *ZOZOController;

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
