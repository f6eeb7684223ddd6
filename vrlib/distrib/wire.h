// What crosses between nodes, in host byte order, and the one checked reader
// of each record: ids, counts and sizes are checked against what the
// receiver holds before anything uses them. The fuzz target calls these same
// readers.
#ifndef ZOZO_DISTRIB_WIRE_H
#define ZOZO_DISTRIB_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zozo_distrib.h"
#include "zozo_ids.h"
#include "zozo_records.h"

// The frame record, sent by the master every frame on channel -1.
struct ZOZODistribFrameRecord {
    ZOZO_SENSOR_ST sensor[ZOZO_MAX_SENSORS];
    ZOZO_CONTROLLER_ST controller;
    float navigation[16];
    float time; // seconds since the master's start
    int32_t device[ZOZO_NUM_DEVICES];
};
static_assert(sizeof(ZOZODistribFrameRecord) == ZOZO_DISTRIB_FRAME_BYTES,
              "the frame record is 2312 bytes on the wire");

// The header of every message on channel -3.
struct ZOZODistribHeader {
    uint32_t type; // kDisplayDataMessage or kShutdownMessage
    uint32_t id;   // display-data id (an int on both ends)
    uint32_t size; // bytes of display data that follow
};
static_assert(sizeof(ZOZODistribHeader) == 12, "the channel -3 header is three words");

constexpr uint32_t kDisplayDataMessage = 1;
constexpr uint32_t kShutdownMessage = 2;

// Bytes that pass the barriers and acknowledgements.
constexpr unsigned char kBarrierByte = 'x';    // a node arrived; the master releases
constexpr unsigned char kStopAskedByte = 's';  // a slave arrived at the frame barrier and asks
                                               // the master to end the run as Escape does
constexpr unsigned char kQuitByte = 'q';       // the master's release: the run ends with this frame
constexpr unsigned char kHandOverByte = 'r';   // the master's release: registrations change hands
                                               // at this frame's end
constexpr unsigned char kFrameAckByte = 'D';   // a slave has the frame record
constexpr unsigned char kDisplayAckByte = 'a'; // a slave has the header, or the data

// Each reader takes the bytes as they came (length as received) and either
// fills *out and returns true, or returns false with the reason in *why,
// leaving *out as it was.
bool ZOZODistribReadFrameRecord(const void *bytes, size_t length, ZOZODistribFrameRecord *out,
                                std::string *why);
bool ZOZODistribReadHeader(const void *bytes, size_t length, ZOZODistribHeader *out,
                           std::string *why);
bool ZOZODistribReadSensorCount(const void *bytes, size_t length, unsigned *out, std::string *why);

#endif
