// The tracker daemon back end: sensors and controller copied out of the two
// segments a separate daemon process keeps up to date, and the reset command
// posted back to it. The daemon is another program, so every count and
// offset read from its segments is checked against the segment's size.
// Both segments are attached read-only: nothing here can change what the
// daemon publishes, and a daemon may keep its segments writable by its own
// user only. The reset command word is written through a mapping of its own
// that lives for that one command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "tracking/daemon_layout.h"
#include "tracking/tracker_data.h"

namespace {

// One attached daemon segment. Attached and read by the thread that runs the
// back end; the reset (tracker segment only) runs in the same thread.
struct Segment {
    char *base = nullptr;
    size_t size = 0;
    int id = -1;
};

Segment tracker_segment, controller_segment;
bool warned_layout = false;

bool attach(Segment &seg, int key, size_t header_bytes, const char *who, const char *get_format,
            const char *at_format)
{
    if (seg.base)
        return true;
    int id = shmget(key, header_bytes, 0);
    if (id < 0) {
        ZOZOFPrintf(stderr, get_format, key, static_cast<int>(header_bytes));
        perror("shmget");
        ZOZOTerminate(1);
        return false;
    }
    void *addr = shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void *>(-1)) {
        ZOZOFPrintf(stderr, at_format, key, id);
        perror("shmat");
        ZOZOTerminate(1);
        return false;
    }
    struct shmid_ds info {};
    seg.size = shmctl(id, IPC_STAT, &info) == 0 ? info.shm_segsz : header_bytes;
    seg.base = static_cast<char *>(addr);
    seg.id = id;
    (void)who;
    return true;
}

bool attach_tracker(ZOZO_ST *zozo)
{
    if (tracker_segment.base)
        return true;
    int key = zozo->config->TrackerDaemonKey;
    if (!attach(
            tracker_segment, key, sizeof(ZOZODaemonTrackerHeader), "tracker",
            "VURE ERROR (ZOZOInitDaemonTracking): can't get shared memory  (key: %d  size: %d)\n",
            "VURE ERROR (ZOZOInitDaemonTracking): can't attach shared memory  (key: %d  id: %d)\n"))
        return false;
    if (reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker_segment.base)->version == 0)
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZOInitDaemonTracking): the tracker daemon is for an "
                            "earlier version of VURE; compatibility is not guaranteed\n");
    return true;
}

bool attach_controller(ZOZO_ST *zozo)
{
    return attach(
        controller_segment, zozo->config->ControllerDaemonKey, sizeof(ZOZODaemonControllerHeader),
        "controller",
        "VURE ERROR (ZOZOInitDaemonController): can't get shared memory (key: %d  size: %d)\n",
        "VURE ERROR (ZOZOInitDaemonController): can't attach shared memory (key: %d  id: %d)\n");
}

// The daemon writes while we read: take each header word once.
int32_t load(const int32_t *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

int clamp_count(int32_t n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// How many of n items of `bytes` each, starting at `offset`, lie inside the segment.
int fitting(const Segment &seg, int32_t offset, int n, size_t bytes)
{
    if (offset < 0 || static_cast<size_t>(offset) > seg.size)
        return 0;
    size_t room = (seg.size - static_cast<size_t>(offset)) / bytes;
    return static_cast<size_t>(n) > room ? static_cast<int>(room) : n;
}

void warn_layout_once(const char *what)
{
    if (warned_layout)
        return;
    warned_layout = true;
    ZOZOFPrintf(stderr, "VURE WARNING (ZOZOGetDaemonTracking): %s; reading only what fits\n", what);
}

} // namespace

extern "C" {

int ZOZOInitDaemonTracking(ZOZO_ST *zozo) { return attach_tracker(zozo) ? 1 : 0; }

int ZOZONumDaemonSensors(ZOZO_ST *zozo)
{
    if (!attach_tracker(zozo))
        return 0;
    return load(&reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker_segment.base)->numSensors);
}

int ZOZOGetDaemonTracking(ZOZO_ST *zozo, ZOZO_SENSOR_ST *raw)
{
    if (!zozo->config->SerialTracking)
        ZOZOUSleep(10000); // about 100 readings a second
    if (!tracker_segment.base)
        return 0;
    auto *header = reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker_segment.base);
    int32_t reported = load(&header->numSensors);
    int32_t offset = load(&header->sensorOffset);
    int32_t stride = load(&header->sensorStride);
    int n = clamp_count(reported, ZOZO_MAX_SENSORS);
    if (reported > ZOZO_MAX_SENSORS)
        warn_layout_once("the daemon reports more than 32 sensors");
    // A reading is new only when every sensor the runtime tracks (counted
    // from this header at configuration) was copied: a layout that yields
    // fewer records reports nothing, so the sensors keep their last pose (or
    // the default one) instead of taking whatever the raw buffer held.
    int tracked = clamp_count(static_cast<int32_t>(zozo->num_sensors), ZOZO_MAX_SENSORS);
    if (n == 0 || n < tracked) {
        if (tracked > 0)
            warn_layout_once("the daemon reports fewer sensors than the runtime tracks");
        return 0;
    }
    if (stride < ZOZO_DAEMON_SENSOR_BYTES) {
        warn_layout_once("sensor records overlap (stride below 40 bytes)");
        return 0;
    }
    if (offset < 0 || static_cast<size_t>(offset) > tracker_segment.size) {
        warn_layout_once("sensor records lie outside the segment");
        return 0;
    }
    size_t room = tracker_segment.size - static_cast<size_t>(offset);
    size_t last = static_cast<size_t>(n - 1) * static_cast<size_t>(stride);
    if (last + ZOZO_DAEMON_SENSOR_BYTES > room) {
        warn_layout_once("sensor records run past the end of the segment");
        return 0;
    }
    for (int i = 0; i < n; i++)
        memcpy(&raw[i], tracker_segment.base + offset + static_cast<size_t>(i) * stride,
               ZOZO_DAEMON_SENSOR_BYTES);
    return 1;
}

void ZOZOResetDaemonTracking(void)
{
    if (!tracker_segment.base)
        return;
    void *writable = shmat(tracker_segment.id, nullptr, 0);
    if (writable == reinterpret_cast<void *>(-1)) {
        int saved = errno;
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZOResetDaemonTracking): Can't send reset command - "
                            "the tracker segment is not writable for this user\n");
        errno = saved;
        perror("shmat");
        return;
    }
    int32_t *command = &static_cast<ZOZODaemonTrackerHeader *>(writable)->command;
    for (int i = 0; i < 500 && load(command) != ZOZO_DAEMON_COMMAND_NONE; i++)
        ZOZOUSleep(10000);
    int32_t expected = ZOZO_DAEMON_COMMAND_NONE;
    if (!__atomic_compare_exchange_n(command, &expected, ZOZO_DAEMON_COMMAND_RESET, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZOResetDaemonTracking): Can't send reset command - "
                            "another command is still pending\n");
    shmdt(writable);
}

void ZOZOExitDaemonTracking(void)
{
    if (tracker_segment.base)
        shmdt(tracker_segment.base);
    tracker_segment = Segment{};
}

int ZOZOInitDaemonController(ZOZO_ST *zozo) { return attach_controller(zozo) ? 1 : 0; }

void ZOZOReadDaemonController(ZOZO_ST *, ZOZO_CONTROLLER_ST *controller)
{
    if (!controller_segment.base)
        return;
    auto *header = reinterpret_cast<ZOZODaemonControllerHeader *>(controller_segment.base);
    int32_t button_offset = load(&header->buttonOffset);
    int32_t valuator_offset = load(&header->valuatorOffset);
    int buttons =
        fitting(controller_segment, button_offset,
                clamp_count(load(&header->numButtons), ZOZO_MAX_BUTTONS), sizeof(int32_t));
    int valuators =
        fitting(controller_segment, valuator_offset,
                clamp_count(load(&header->numValuators), ZOZO_MAX_VALUATORS), sizeof(float));
    controller->num_buttons = static_cast<uint32_t>(buttons);
    memcpy(controller->button, controller_segment.base + (buttons ? button_offset : 0),
           static_cast<size_t>(buttons) * sizeof(int32_t));
    controller->num_valuators = static_cast<uint32_t>(valuators);
    memcpy(controller->valuator, controller_segment.base + (valuators ? valuator_offset : 0),
           static_cast<size_t>(valuators) * sizeof(float));
}

int ZOZONumDaemonButtons(ZOZO_ST *zozo)
{
    if (!attach_controller(zozo))
        return 0;
    return load(
        &reinterpret_cast<ZOZODaemonControllerHeader *>(controller_segment.base)->numButtons);
}

int ZOZONumDaemonValuators(ZOZO_ST *zozo)
{
    if (!attach_controller(zozo))
        return 0;
    return load(
        &reinterpret_cast<ZOZODaemonControllerHeader *>(controller_segment.base)->numValuators);
}

} // extern "C"
