/* Layout of the two System V shared-memory segments through which a tracker
 * daemon publishes its readings. The daemon creates both segments; the
 * runtime attaches to them by key, reads them and writes only the command
 * word. All words are 32 bits in the machine's byte order, so the layout is
 * the same for 32- and 64-bit programs.
 *
 * Tracker segment (key TrackerDaemonKey, default 9800):
 *   offset 0   header (ZOZODaemonTrackerHeader, 28 bytes)
 *   offset sensorOffset + i * sensorStride: sensor record i, whose first 40
 *     bytes are a ZOZO_SENSOR_ST (x, y, z in feet; azim, elev, roll in
 *     degrees; timestamp sec, usec; calibrated; frame). A stride larger than
 *     40 leaves room the runtime skips.
 * Controller segment (key ControllerDaemonKey, default 9801):
 *   offset 0   header (ZOZODaemonControllerHeader, 32 bytes)
 *   buttonOffset: numButtons int32 (non-zero = pressed)
 *   valuatorOffset: numValuators float
 * Records and arrays must lie inside the segment; the runtime reads nothing
 * that does not, and at most 32 sensors, buttons and valuators. */
#ifndef ZOZO_TRACKING_DAEMON_LAYOUT_H
#define ZOZO_TRACKING_DAEMON_LAYOUT_H

#include <stdint.h>

#include "zozo_records.h"

#define ZOZO_DAEMON_TRACKER_KEY 9800
#define ZOZO_DAEMON_CONTROLLER_KEY 9801
#define ZOZO_DAEMON_SENSOR_BYTES 40
#define ZOZO_DAEMON_COMMAND_NONE 0
#define ZOZO_DAEMON_COMMAND_RESET 1

typedef struct {
    int32_t version; /* 0: a daemon of the earlier interface */
    int32_t numSensors;
    int32_t sensorOffset; /* bytes from the segment start to record 0 */
    int32_t sensorStride; /* bytes between records, at least 40 */
    int32_t reserved4;
    int32_t reserved5;
    int32_t command; /* written by the runtime (1 = reset), cleared by the daemon */
} ZOZODaemonTrackerHeader;

typedef struct {
    int32_t reserved0;
    int32_t buttonOffset;
    int32_t valuatorOffset;
    int32_t numButtons;
    int32_t numValuators;
    int32_t reserved5[3];
} ZOZODaemonControllerHeader;

#ifdef __cplusplus
static_assert(sizeof(ZOZODaemonTrackerHeader) == 28, "tracker header is 7 words");
static_assert(sizeof(ZOZODaemonControllerHeader) == 32, "controller header is 8 words");
static_assert(sizeof(ZOZO_SENSOR_ST) == ZOZO_DAEMON_SENSOR_BYTES, "sensor record is 40 bytes");
#endif

#endif
