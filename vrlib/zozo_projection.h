/* Public projection interface of the runtime: the matrix toolkit, per-wall
 * and per-eye projections, and the position-correction table.
 * Matrices are 16 floats in OpenGL element order (12..14 translate); angles
 * are degrees. */
#ifndef ZOZO_PROJECTION_H
#define ZOZO_PROJECTION_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Matrix toolkit; each works in place on its first argument. */
int ZOZOIdentityMatrix(float m[16]);
void ZOZOPreMultiplyMatrix(float a[16], float b[16]);  /* a <- a*b, b acts first */
void ZOZOPostMultiplyMatrix(float a[16], float b[16]); /* a <- b*a, a acts first */
void ZOZOPreTranslateMatrix(float m[16], float x, float y, float z);
void ZOZOPreRotMatrix(float m[16], float degrees, char axis);
void ZOZOPostRotMatrix(float m[16], float degrees, char axis);
void ZOZOGetScreenTransform(float x[3], float y[3], float z[3], float m[16]);

/* Projections. The frustum is glFrustum's six arguments; the matrix is the
 * view (room -> eye). Orientation is elevation, azimuth, roll. */
void ZOZOInitProjections(void);
void ZOZOProjection(ZOZO_WALL_ID wall, ZOZOID eye);
void ZOZOGetProjection(ZOZO_WALL_ID wall, ZOZOID eye, float frustum[6], float matrix[16]);
void ZOZOGetProjectionForViewpoint(ZOZO_WALL_ID wall, ZOZOID eye, float position[3],
                                   float orientation[3], float frustum[6], float matrix[16]);

/* Position correction by trilinear interpolation in a measured grid. */
void ZOZOInitCorrectionTable(const char *file);
void ZOZOPositionCorrect(ZOZO_SENSOR_ST *sensor);

#ifdef __cplusplus
}
#endif

#endif
