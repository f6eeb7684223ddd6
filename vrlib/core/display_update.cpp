// Display threads' start and the pieces of the master display thread's
// frame end that every frame rule shares: frame time and rate, frame number,
// the display-data switch, the callback hand-over and the release of
// ZOZODisplaySync waiters. The frame itself is in display_loop.cpp.
#include "core/runtime.h"
#include "zozo_config.h"
#include "zozo_geometry.h"
#include "zozo_tracking.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/time.h>

namespace {

// Frame-rate ring, written only by the master display thread.
constexpr int kRateRing = 16;
float frame_times[kRateRing];
int frame_time_index = 0;

// Set by the first ZOZOGetFrameTime of the process (ZOZOInit, application
// thread, before any display thread exists).
bool start_time_taken = false;

void release_sync_waiters(_ZOZOdispdata *disp)
{
    int waiting = -ZOZOipcSemaVal(ZOZOptr, disp->syncSema);
    for (int i = 0; i < waiting; i++)
        ZOZOipcVSema(ZOZOptr, disp->syncSema);
}

// On a cluster the frame exchange decides, for every node alike, whether a
// registration is handed over at this frame end; a lone node looks whether
// one is waiting.
void hand_over_callbacks(_ZOZOdispdata *disp)
{
    int cluster = ZOZODistribCallbackHandOver();
    if (cluster < 0 ? ZOZOipcSemaVal(ZOZOptr, disp->callbackRequestSema) < 0 : cluster > 0) {
        ZOZOipcVSema(ZOZOptr, disp->callbackRequestSema);
        ZOZOipcPSema(ZOZOptr, disp->callbackDoneSema);
    }
}

[[noreturn]] void thread_create_failed(int code)
{
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInit): display pthread_create failed code:  %d\n", code);
    errno = code;
    perror("pthread_create");
    ZOZOTerminate(1);
    abort();
}

} // namespace

extern "C" {

float ZOZOGetFrameTime(void)
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZOGetFrameTime): error getting time\n");
        perror("gettimeofday");
    }
    if (!ZOZOStartTime)
        return 0.0f;
    if (!start_time_taken) {
        start_time_taken = true;
        ZOZOStartTime->sec = static_cast<uint32_t>(now.tv_sec);
        ZOZOStartTime->usec = static_cast<uint32_t>(now.tv_usec);
    }
    return static_cast<float>(static_cast<double>(now.tv_sec) - ZOZOStartTime->sec) +
           static_cast<float>((static_cast<double>(now.tv_usec) - ZOZOStartTime->usec) / 1000000.0);
}

void ZOZOComputeFrameRate(void)
{
    float now = *ZOZOTime;
    frame_times[frame_time_index] = now;
    frame_time_index = (frame_time_index + 1) % kRateRing;
    float then = frame_times[frame_time_index];
    float rate = now > then ? 15.0f / (now - then) : -9999.0f;
    __atomic_store(ZOZOFramesPerSecond, &rate, __ATOMIC_RELAXED); // applications read it any time
}

void ZOZOCommonDisplayUpdate(ZOZO_ST *zozo)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_MASTER_DISPLAY, "ZOZOCommonDisplayUpdate");
    _ZOZOdispdata *disp = zozo->disp;
    ZOZOUpdateDisplayData(zozo);
    __atomic_fetch_add(&disp->frameNumber, 1, __ATOMIC_RELEASE);
    ZOZODisplayInit_fn->func = nullptr; // an initialisation callback runs in one frame only
    hand_over_callbacks(disp);
    release_sync_waiters(disp);
    ZOZOComputeFrameRate();
}

void ZOZODisplayStart(void)
{
    _ZOZOdispdata *disp = ZOZOptr->disp;
    for (int i = 0; i < disp->numPipes; i++) {
        int rc = pthread_create(&threadPID[i], nullptr, ZOZODisplayThread,
                                reinterpret_cast<void *>(static_cast<intptr_t>(i)));
        if (rc != 0)
            thread_create_failed(rc);
        // One thread after another: each puts its display string into the
        // environment and runs its init commands before the next one starts.
        ZOZOipcPSema(ZOZOptr, disp->startSema);
    }
    if (disp->numPipes == 0) {
        ZOZOFPrintf(stderr, "VURE WARNING: No pipes are active\n");
        int rc = pthread_create(&threadPID[0], nullptr, ZOZODummyDisplayThread, nullptr);
        if (rc != 0)
            thread_create_failed(rc);
    }
}

int ZOZOMasterDisplay(void)
{
    if (!ZOZOptr || !ZOZOptr->disp || ZOZOProcessType() != ZOZO_DISPLAY_PROCESS)
        return 0;
    if (ZOZOptr->disp->numPipes == 0)
        return ZOZOUniqueIndex() == 0; // the dummy display thread
    return ZOZOPipeNumber() == 0;
}

void ZOZODisplaySync(void)
{
    if (!ZOZOptr || !ZOZOptr->disp)
        return;
    ZOZOipcPSema(ZOZOptr, ZOZOptr->disp->syncSema);
}

} // extern "C"
