/* One projection record per wall id and eye slot, in the shared display
 * state. Filled once by ZOZOInitProjections at configuration time and read
 * without locks by every display thread afterwards. */
#ifndef ZOZO_PROJECTION_RECORD_H
#define ZOZO_PROJECTION_RECORD_H

#include "zozo_ids.h"

typedef struct {
    float width, height;
    float xaxis[3], yaxis[3], normal[3];
    float screen[16];
} _ZOZOwallproj;

typedef struct {
    float distance, left, right, bottom, top;
    float screen[16];
} _ZOZOhmdproj;

typedef struct {
    ZOZOID type; /* ZOZO_WALL_PROJECTION selects wall, anything else hmd */
    union {
        _ZOZOwallproj wall;
        _ZOZOhmdproj hmd;
    } u;
} _ZOZOprojrec;

#endif
