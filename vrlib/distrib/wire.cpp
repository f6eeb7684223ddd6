/*
 * Checks the raw bytes received from other nodes before they become a frame record, a message
 * header or a sensor count. Each reader first demands the exact size of its record, then copies
 * the bytes into a local and checks the fields that later index or size other data. It writes *out
 * only when every check passes; otherwise it leaves a reason in *why.
 */
#include "distrib/wire.h"

#include <cstddef>
#include <cstring>

bool ZOZODistribReadFrameRecord(const void *bytes, size_t length, ZOZODistribFrameRecord *out,
                                std::string *why)
{
    // Exact size only: a short or long datagram is refused before any of its bytes are read.
    if (length != sizeof(ZOZODistribFrameRecord)) {
        *why = "frame record of " + std::to_string(length) + " bytes (it has " +
               std::to_string(sizeof(ZOZODistribFrameRecord)) + ")";
        return false;
    }
    // Only the controller's counts need a look before the record is taken:
    // the bytes go to `out` in one copy, and only once they have passed.
    ZOZO_CONTROLLER_ST c;
    // The received bytes carry no alignment guarantee, so the controller is copied out from its
    // offset rather than read in place.
    std::memcpy(&c, static_cast<const char *>(bytes) + offsetof(ZOZODistribFrameRecord, controller),
                sizeof c);
    // Each count may equal its maximum but not exceed it; for example, ZOZO_MAX_BUTTONS + 1
    // buttons is refused.
    if (c.num_buttons > ZOZO_MAX_BUTTONS || c.num_valuators > ZOZO_MAX_VALUATORS) {
        *why = "controller with " + std::to_string(c.num_buttons) + " buttons and " +
               std::to_string(c.num_valuators) + " valuators (at most " +
               std::to_string(ZOZO_MAX_BUTTONS) + " of each)";
        return false;
    }
    std::memcpy(out, bytes, sizeof *out);
    return true;
}

bool ZOZODistribReadHeader(const void *bytes, size_t length, ZOZODistribHeader *out,
                           std::string *why)
{
    if (length != sizeof(ZOZODistribHeader)) {
        *why = "message header of " + std::to_string(length) + " bytes (it has 12)";
        return false;
    }
    // A local copy keeps *out unchanged on every failing path. A shutdown header passes whatever
    // its size.
    ZOZODistribHeader header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.type != kDisplayDataMessage && header.type != kShutdownMessage) {
        *why = "unknown message type " + std::to_string(header.type);
        return false;
    }
    // Display-data sizes are ints: no object can be larger.
    if (header.type == kDisplayDataMessage && header.size > 0x7fffffffu) {
        *why = "display data of " + std::to_string(header.size) + " bytes";
        return false;
    }
    *out = header;
    return true;
}

bool ZOZODistribReadSensorCount(const void *bytes, size_t length, unsigned *out, std::string *why)
{
    uint32_t count = 0;
    if (length != sizeof count) {
        *why = "sensor count of " + std::to_string(length) + " bytes (it has 4)";
        return false;
    }
    std::memcpy(&count, bytes, sizeof count);
    // ZOZO_MAX_SENSORS itself is accepted; one more is refused.
    if (count > ZOZO_MAX_SENSORS) {
        *why =
            std::to_string(count) + " sensors (at most " + std::to_string(ZOZO_MAX_SENSORS) + ")";
        return false;
    }
    *out = count;
    return true;
}
