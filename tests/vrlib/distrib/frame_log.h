// The per-frame line a cluster node prints, for the tests to compare across
// nodes: frame number, frame time, and hashes of what the frame was drawn
// with (sensors, controller, navigation, device table, display data).
#ifndef ZOZO_TESTS_DISTRIB_FRAME_LOG_H
#define ZOZO_TESTS_DISTRIB_FRAME_LOG_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "zozo_ogl.h"

namespace clustertest {

// Display-data objects every node allocates, and their sizes.
constexpr int kDataIds[] = {1, 2, 3, 4};
constexpr int kDataSizes[] = {1, 512, 513, 100000};

inline uint32_t fnv(const void *data, size_t n, uint32_t h = 2166136261u)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Called by a display thread (the navigation snapshot is the frame's).
inline std::string frameLine(int frame)
{
    uint32_t sensors = 2166136261u;
    for (unsigned i = 0; i < ZOZOptr->num_sensors && i < ZOZO_MAX_SENSORS; i++)
        sensors = fnv(ZOZOptr->sensor[i], sizeof(ZOZO_SENSOR_ST), sensors);
    uint32_t controller = fnv(ZOZOController, sizeof *ZOZOController);
    float nav[16];
    ZOZONavGetMatrix(nav);
    uint32_t navigation = fnv(nav, sizeof nav);
    uint32_t devices = fnv(ZOZOSaveddev, ZOZO_NUM_DEVICES * sizeof(int));
    uint32_t data = 2166136261u;
    for (int id : kDataIds) {
        int size = 0;
        void *buffer = ZOZOGetDisplayDataByID(id, &size);
        data = fnv(&size, sizeof size, data);
        if (buffer)
            data = fnv(buffer, static_cast<size_t>(size), data);
    }
    char line[160];
    std::snprintf(line, sizeof line, "F %d t=%.6f s=%08x c=%08x n=%08x d=%08x dd=%08x\n", frame,
                  static_cast<double>(*ZOZOTime), sensors, controller, navigation, devices, data);
    return line;
}

} // namespace clustertest

#endif
