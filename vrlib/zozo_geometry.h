/* Public geometry interface of the runtime: where the head, the wand and the
 * eyes are (room or navigated world frame), unit conversion, the sensor and
 * wall transforms for OpenGL, and the navigation matrix. */
#ifndef ZOZO_GEOMETRY_H
#define ZOZO_GEOMETRY_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queries on the published sensors. Orientations come out as elevation,
 * azimuth, roll (degrees). */
void ZOZOGetPosition(ZOZOID id, float pos[3]);
/* The left eye (any eye but ZOZO_RIGHT_EYE) or the right eye, in tracker
 * coordinates: as ZOZOGetPosition(ZOZO_LEFT_EYE or ZOZO_RIGHT_EYE). */
void ZOZOGetEyePosition(ZOZOID eye, float *x, float *y, float *z);
void ZOZOGetOrientation(ZOZOID id, float ori[3]);
void ZOZOGetVector(ZOZOID id, float vec[3]);
void ZOZOGetSensorPosition(ZOZO_SENSOR_ST *s, ZOZOID frame, float pos[3]);
void ZOZOGetSensorOrientation(ZOZO_SENSOR_ST *s, ZOZOID frame, float ori[3]);
void ZOZOGetSensorVector(ZOZO_SENSOR_ST *s, ZOZOID id, float vec[3]);
void ZOZOComputeAnglesFromVectors(float right[3], float up[3], float back[3], float ori[3]);
void ZOZOGetFrontVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZOGetBackVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZOGetLeftVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZOGetRightVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZOGetUpVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZOGetDownVector(float vec[3], ZOZO_SENSOR_ST *s);
void ZOZONormalizeVector(float v[3]);

/* OpenGL: multiply the current matrix by a sensor's pose, or load the
 * current wall's frame (origin at its lower-left corner). */
void ZOZOHeadTransform(void);
void ZOZOWandTransform(void);
void ZOZOSensorTransform(ZOZO_SENSOR_ST *s);
void ZOZOWallTransform(void);

/* Units. */
float ZOZOConvertToZOZOUnits(float value, ZOZOID unit);
float ZOZOConvertFromZOZOUnits(float value, ZOZOID unit);
int ZOZOInStereo(void);

/* Navigation: N maps world coordinates to the room's tracker frame. */
void ZOZONavLoadIdentity(void);
void ZOZONavLoadMatrix(float m[16]);
void ZOZONavMultMatrix(float m[16]);
void ZOZONavPreMultMatrix(float m[16]);
void ZOZONavPostMult(float m[16]);
void ZOZONavPreMult(float m[16]);
void ZOZONavTranslate(float x, float y, float z);
void ZOZONavWorldTranslate(float x, float y, float z);
void ZOZONavRot(float degrees, char axis);
void ZOZONavWorldRot(float degrees, char axis);
void ZOZONavScale(float sx, float sy, float sz);
void ZOZONavWorldScale(float sx, float sy, float sz);
void ZOZONavGetMatrix(float m[16]);
void ZOZONavGetNextMatrix(float m[16]);
void ZOZONavTransform(void);
void ZOZONavInverseTransform(void);
void ZOZONavConvertWorldToZOZO(float in[3], float out[3]);
void ZOZONavConvertZOZOToWorld(float in[3], float out[3]);
void ZOZONavConvertVectorWorldToZOZO(float in[3], float out[3]);
void ZOZONavConvertVectorZOZOToWorld(float in[3], float out[3]);
void ZOZONavPrintMatrix(void);
void ZOZONavLock(void);
void ZOZONavUnlock(void);
void ZOZODistribGetNavigation(float m[16]);
void ZOZODistribSaveNavigation(float m[16]);

#ifdef __cplusplus
}
#endif

#endif
