/*
 * Provides the runtime's global pointers, per-thread arrays and C entry points, backed by static
 * records in this file, so tracking, simulator and navigation code links and runs inside a test.
 * reset_runtime fills those records and points the globals at them, and it must run before any
 * entry point that dereferences ZOZOptr. IPC lock ids map to heap mutexes in a table guarded by
 * locks_guard. ZOZOipcSetLock calls the after_lock hook while the lock is held. StderrCapture
 * sends descriptor 2 to a temporary file for its lifetime.
 */
#include "runtime_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "core/runtime.h"

// Null until reset_runtime points each one at a static record of this file.
ZOZO_ST *ZOZOptr = nullptr;
ZOZO_SYNC_ST *ZOZOSync = nullptr;
ZOZO_CONFIG_ST *ZOZOConfig = nullptr;
float *ZOZOTime = nullptr;
float *ZOZOFramesPerSecond = nullptr;
// Entries past the listed values are zero, and reset_runtime leaves this array as it is.
int ZOZOOptions[ZOZO_NUM_OPTIONS] = {-1, 0x70000000, 0, 32, 4096, 0, 1, 0, 1, 0, -1, 0, 0, 0};
ZOZO_WALL_ID ZOZOWallTLS[ZOZO_MAX_THREADS];
ZOZOID ZOZOEyeTLS[ZOZO_MAX_THREADS];
float ZOZONearTLS[ZOZO_MAX_THREADS];
float ZOZOFarTLS[ZOZO_MAX_THREADS];

namespace testdouble {
int devices[ZOZO_NUM_DEVICES];
int screen_width = 1280, screen_height = 1024;
int terminate_calls = 0;
void (*after_lock)(int id) = nullptr;

namespace {
// Per thread, so a ZOZOSetUniqueIndex call in one thread never changes the proc_table slot another
// thread reads.
thread_local int unique_index = ZOZO_APP_INDEX;
std::mutex locks_guard;
// Each mutex sits behind a unique_ptr, so a pointer from lock_of keeps its address while ids are
// added. next_lock is never reset, so ids only grow and a freed id is not handed out again.
std::map<int, std::unique_ptr<std::mutex>> locks;
int next_lock = 1;
ZOZO_ST runtime;
ZOZO_CONFIG_ST config;
_ZOZOdispdata disp;
_ZOZOprocdata procs[ZOZO_MAX_THREADS];
_ZOZOprocdata *proc_table[ZOZO_MAX_THREADS];
ZOZO_SYNC_ST sync_flags;
float frame_time, frame_rate;

// Holds locks_guard only for the lookup, not while the caller waits on the mutex, so one blocked
// lock never stops others being found. An unknown id gives null.
std::mutex *lock_of(int id)
{
    std::lock_guard<std::mutex> g(locks_guard);
    auto it = locks.find(id);
    return it == locks.end() ? nullptr : it->second.get();
}
} // namespace

// Zeroes every record first, so the rotation loop only has to set the diagonals to make
// identities. The app slot gets a fresh lock id on every call.
void reset_runtime(float half_interocular)
{
    memset(&runtime, 0, sizeof(runtime));
    memset(&config, 0, sizeof(config));
    memset(&disp, 0, sizeof(disp));
    memset(devices, 0, sizeof(devices));
    for (int i = 0; i < ZOZO_MAX_THREADS; i++) {
        procs[i] = _ZOZOprocdata{ZOZO_NULL, 0};
        proc_table[i] = &procs[i];
        ZOZOWallTLS[i] = ZOZO_BOGUS_WALL;
        ZOZOEyeTLS[i] = ZOZO_LEFT_EYE;
        ZOZONearTLS[i] = 0.1f;
        ZOZOFarTLS[i] = 100.0f;
    }
    procs[ZOZO_APP_INDEX].type = ZOZO_APP_PROCESS;
    procs[ZOZO_APP_INDEX].lock = ZOZOipcNewLock();
    for (int r = 0; r < 3; r++)
        for (ZOZO_ROTATIONMATRIX_ST *m :
             {&config.ZOZORotation, &config.TransmitterRotationMatrix,
              &config.HeadSensorRotationMatrix, &config.WandSensorRotationMatrix})
            m->elem[r][r] = 1.0f;
    config.ZOZOScale = 1.0f;
    config.Units = ZOZO_FEET;
    config.ZOZOWidth = 10.0f;
    config.ZOZOHeight = 8.0f;
    config.OrigX = 5.0f;
    config.OrigY = 0.0f;
    config.OrigZ = 5.0f;
    config.UseTracker = 1;
    config.SerialTracking = 1;
    for (int i = 0; i < ZOZO_MAX_SENSORS; i++)
        config.SensorActive[i] = 1;
    config.SimulatorNumWands = 2;
    config.SimulatorJoystickControl = ZOZO_SPACEKEY;
    const ZOZODevice controls[ZOZO_NUM_SIM_CONTROLS] = {
        ZOZO_HKEY, ZOZO_ZEROKEY, ZOZO_ONEKEY,    ZOZO_TWOKEY,   ZOZO_TKEY,       ZOZO_SKEY,
        ZOZO_WKEY, ZOZO_UKEY,    ZOZO_INSERTKEY, ZOZO_DELKEY,   ZOZO_PAD8,       ZOZO_PAD2,
        ZOZO_PAD4, ZOZO_PAD6,    ZOZO_PAD5,      ZOZO_PADMINUS, ZOZO_PADPLUSKEY, ZOZO_FKEY,
        ZOZO_LKEY, ZOZO_BKEY,    ZOZO_RKEY,      ZOZO_DKEY,     ZOZO_CKEY};
    memcpy(config.SimulatorControls, controls, sizeof(controls));
    disp.halfInterocular = half_interocular;
    sync_flags = ZOZO_SYNC_ST{};
    runtime.config = &config;
    runtime.disp = &disp;
    runtime.proc = proc_table;
    runtime.procsync = &sync_flags;
    ZOZOSync = &sync_flags;
    ZOZOptr = &runtime;
    ZOZOConfig = &config;
    ZOZOTime = &frame_time;
    ZOZOFramesPerSecond = &frame_rate;
    terminate_calls = 0;
    after_lock = nullptr;
}

// Flushes before dup2 so that text already buffered goes to the real standard error. saved_ keeps
// that descriptor for the destructor.
StderrCapture::StderrCapture()
{
    char name[] = "/tmp/zozo-trk-stderr-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd_, 2);
}

// Flushes so buffered text lands in the file before fd 2 is put back. The file is then unlinked,
// so nothing stays on disk.
StderrCapture::~StderrCapture()
{
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
    unlink(path_.c_str());
}

std::string StderrCapture::text()
{
    fflush(stderr);
    std::string out;
    char buf[4096];
    ssize_t n;
    // fd 2 duplicates fd_ and shares its file offset. Reading from 0 to the end leaves that offset
    // at the end, so later writes still append and each call returns everything written since
    // construction.
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

} // namespace testdouble

using namespace testdouble;

extern "C" {

int ZOZOgetbutton(ZOZODevice d)
{
    // ZOZO_CTRLKEY reads as pressed when either control key is.
    if (d == ZOZO_CTRLKEY)
        return devices[ZOZO_LEFTCTRLKEY] | devices[ZOZO_RIGHTCTRLKEY];
    // An out-of-range device reads as 0 instead of indexing past the table.
    return (d >= 0 && d < ZOZO_NUM_DEVICES) ? devices[d] : 0;
}
int ZOZOgetvaluator(ZOZODevice d) { return (d >= 0 && d < ZOZO_NUM_DEVICES) ? devices[d] : 0; }
int ZOZOGetScreenWidth(void) { return screen_width; }
int ZOZOGetScreenHeight(void) { return screen_height; }
void ZOZOGetWindowGeometry(int *x, int *y, int *w, int *h)
{
    if (x)
        *x = 0;
    if (y)
        *y = 0;
    if (w)
        *w = 640;
    if (h)
        *h = 480;
}
void ZOZOGetWindowSize(int *w, int *h) { *w = 640, *h = 480; }
void ZOZODrawText(const char *) {}
void ZOZOProjection(ZOZO_WALL_ID, ZOZOID) {}
void ZOZOProjectionTrackerSpace(ZOZO_WALL_ID, ZOZOID) {}
void ZOZOGetProjection(ZOZO_WALL_ID, ZOZOID, float f[6], float m[16])
{
    // A fixed frustum for every wall and eye, and the matrix comes back all zeros.
    const float frustum[6] = {-1, 1, -1, 1, 1, 100};
    memcpy(f, frustum, sizeof(frustum));
    memset(m, 0, 16 * sizeof(float));
}
void ZOZOCheckXEvents(void) {}
void ZOZOInitCorrectionTable(const char *) {}
void ZOZOPositionCorrect(ZOZO_SENSOR_ST *) {}
int ZOZODistribMaster(void) { return 1; }
// A single node: there is nobody to exchange the sensor count with.
int ZOZODistribExchangeSensorCount(unsigned *) { return 0; }
// Only the front wall has a name here, so ZOZOWallID("left") succeeds while ZOZOWallName of that
// wall gives "bogus".
const char *ZOZOWallName(ZOZO_WALL_ID wall) { return wall == ZOZO_FRONT_WALL ? "front" : "bogus"; }
ZOZO_WALL_ID ZOZOWallID(const char *name)
{
    // Matching ignores case. "desk" and "screen7" give the same wall, and any other name gives the
    // bogus one.
    if (strcasecmp(name, "front") == 0)
        return ZOZO_FRONT_WALL;
    if (strcasecmp(name, "left") == 0)
        return ZOZO_LEFT_WALL;
    if (strcasecmp(name, "desk") == 0 || strcasecmp(name, "screen7") == 0)
        return ZOZO_SCREEN7_WALL;
    return ZOZO_BOGUS_WALL;
}

int ZOZOPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
    return n;
}
int ZOZOFPrintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stream, format, ap);
    va_end(ap);
    fflush(stream);
    return n;
}
void ZOZOTerminate(int) { terminate_calls++; }
void ZOZOUSleep(unsigned) {}
void ZOZOSleep(float) {}
int ZOZOProcessID(void) { return static_cast<int>(getpid()); }
pthread_t ZOZOThreadID(void) { return pthread_self(); }
int ZOZOUniqueIndex(void) { return unique_index; }
void ZOZOSetUniqueIndex(int index) { unique_index = index; }
ZOZOID ZOZOProcessType(void)
{
    // Before reset_runtime there is no record, so this reports an application process.
    return ZOZOptr ? ZOZOptr->proc[unique_index]->type : ZOZO_APP_PROCESS;
}
// Dereferences ZOZOptr, so reset_runtime must have run first.
void ZOZOSetProcessType(ZOZOID type) { ZOZOptr->proc[unique_index]->type = type; }

// A bump arena like the runtime's: never freed, so nothing leaks either.
void *ZOZOipcCalloc(ZOZO_ST *, unsigned count, unsigned size)
{
    // The arena is 8 MiB and 16-byte aligned. used only grows, so memory is never reused, and a
    // request that would pass the end returns null.
    alignas(16) static char arena[8 << 20];
    static size_t used = 0;
    static std::mutex guard;
    std::lock_guard<std::mutex> g(guard);
    // count * size is computed in size_t and rounded up to 16: count 3 and size 5 give 15 bytes,
    // taken as 16.
    size_t bytes = (static_cast<size_t>(count) * size + 15) & ~static_cast<size_t>(15);
    if (used + bytes > sizeof(arena))
        return nullptr;
    void *p = arena + used;
    used += bytes;
    memset(p, 0, bytes);
    return p;
}
int ZOZOipcNewLock(void)
{
    std::lock_guard<std::mutex> g(locks_guard);
    locks[next_lock] = std::make_unique<std::mutex>();
    return next_lock++;
}
void ZOZOipcFreeLock(ZOZO_ST *, int id)
{
    std::lock_guard<std::mutex> g(locks_guard);
    auto it = locks.find(id);
    if (it != locks.end())
        locks.erase(it);
}
void ZOZOipcSetLock(ZOZO_ST *, int id)
{
    if (std::mutex *m = lock_of(id)) {
        m->lock();
        // Runs while the mutex is held and before the caller returns, so a test can change the
        // guarded data in between.
        if (after_lock)
            after_lock(id);
    }
}
void ZOZOipcUnsetLock(ZOZO_ST *, int id)
{
    if (std::mutex *m = lock_of(id))
        m->unlock();
}
ZOZOLOCK ZOZONewLock(void)
{
    // The lock record comes from the arena and stays there. ZOZOFreeLock releases only its mutex
    // id.
    auto *l = static_cast<ZOZOLOCK>(ZOZOipcCalloc(nullptr, 1, sizeof(ZOZO_LOCK_ST)));
    l->write = ZOZOipcNewLock();
    return l;
}
void ZOZOFreeLock(ZOZOLOCK l) { ZOZOipcFreeLock(nullptr, l->write); }
void ZOZOSetWriteLock(ZOZOLOCK l) { ZOZOipcSetLock(nullptr, l->write); }
void ZOZOUnsetWriteLock(ZOZOLOCK l) { ZOZOipcUnsetLock(nullptr, l->write); }

} // extern "C"
