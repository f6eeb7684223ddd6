/* Public records shared between the runtime's threads and the application:
 * time stamps, tracked sensors, the controller, and networked users. */
#ifndef ZOZO_RECORDS_H
#define ZOZO_RECORDS_H

#include "zozo_ids.h"
#include <stdint.h>

#define ZOZO_MAX_SENSORS 32
#define ZOZO_MAX_BUTTONS 32
#define ZOZO_MAX_VALUATORS 32
#define ZOZO_MAX_THREADS 45

typedef struct {
    uint32_t sec;
    uint32_t usec;
} ZOZO_TIMESTAMP_ST;

/* One tracked sensor in the room frame; written by the tracker side, read
 * through the per-frame snapshot (see tracking). */
typedef struct {
    float x, y, z;
    float azim, elev, roll;
    ZOZO_TIMESTAMP_ST timestamp;
    int32_t calibrated;
    ZOZOID frame;
} ZOZO_SENSOR_ST;

typedef struct {
    uint32_t num_buttons;
    uint32_t num_valuators;
    int32_t button[ZOZO_MAX_BUTTONS];
    float valuator[ZOZO_MAX_VALUATORS];
} ZOZO_CONTROLLER_ST;

/* One networked user; the record is defined with the network interface
 * (zozo_net.h). */
typedef struct ZOZO_USER_ST ZOZO_USER_ST;

#endif
