// One runtime life per process: the scenario named on the command line runs
// in a fresh process, and lifecycle_test checks what it printed and how it
// ended. Default configuration lines come from ZOZO_TEST_DEFAULTS
// (separated by ';').
#include "core/runtime.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Atomic, as the callbacks run on runtime threads while the main thread reads the counts.
std::atomic<int> frame_calls{0};
std::atomic<int> init_calls{0};
std::atomic<int> draw_calls{0};

void count_frame(void *a, void *, void *, void *, void *)
{
    frame_calls++;
    // Only the run scenario registers this with one argument, 0x1234; any other value gets a line
    // on stderr.
    if (a != reinterpret_cast<void *>(0x1234))
        fprintf(stderr, "frame callback got the wrong argument\n");
}
void count_init(void *, void *, void *, void *, void *) { init_calls++; }
void count_draw(void *, void *, void *, void *, void *) { draw_calls++; }

// The first two arguments are null; the lines come from ZOZO_TEST_DEFAULTS through
// testDefaultLines.
void configure() { ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines()); }

// Polls every 5 ms, at most 2000 times (about ten seconds), and returns how many frames passed,
// which can be fewer than asked for if frames stop.
int wait_frames(int frames)
{
    int start = ZOZOGetFrameNumber();
    for (int i = 0; i < 2000 && ZOZOGetFrameNumber() < start + frames; i++)
        usleep(5000);
    return ZOZOGetFrameNumber() - start;
}

int scenario(const std::string &name)
{
    if (name == "exit-before-init") {
        // ZOZOExit ends the process here, with status 1 and a warning as ZOZOInit was never
        // called.
        ZOZOExit();
        return 99; // not reached
    }
    if (name == "exit-after-configure") {
        configure();
        ZOZOExit();
        return 99;
    }
    if (name == "register-before-configure") {
        // Each registration before ZOZOConfigure is refused with one warning; the queries below
        // then print the values of a runtime that does not exist yet.
        ZOZOInitApplication(count_init, 0);
        ZOZOFrameFunction(count_frame, 0);
        ZOZODisplay(count_draw, 0);
        ZOZOStopApplication(nullptr, 0);
        ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0); // ignored before configuration: no message
        printf("unique=%d type=%d pipes=%d pipe=%d master=%d time=%g\n", ZOZOUniqueIndex(),
               ZOZOProcessType(), ZOZONumPipes(), ZOZOPipeNumber(), ZOZOMasterDisplay(),
               ZOZOGetTime());
        return 0;
    }
    if (name == "misuse") {
        configure();
        // 999 and ZOZO_NULL are both unknown options; each gives its own error, ZOZO_NULL shown as
        // 0.
        ZOZOSetOption(static_cast<ZOZOID>(999), 1);
        ZOZOSetOption(ZOZO_NULL, 1);
        // Buttons 0 and 33 lie outside the range and report no change.
        int change0 = ZOZOButtonChange(0);
        int change33 = ZOZOButtonChange(33);
        printf("change0=%d change33=%d\n", change0, change33);
        // ZOZO_BOTH_EYES and ZOZO_DIST_SCRAMNET are not callback types; each is refused and
        // printed by number.
        ZOZOAddCallback(ZOZO_BOTH_EYES, count_draw, nullptr);
        ZOZOAddCallback(ZOZO_DIST_SCRAMNET, count_draw, nullptr);
        // The main thread is no display thread, so the barrier is refused with an error.
        ZOZODisplayBarrier();
        // Fresh ids count up from 1, so these are 1 and 2.
        int id1 = ZOZONewID();
        int id2 = ZOZONewID();
        printf("unique=%d type=%d id1=%d id2=%d\n", ZOZOUniqueIndex(), ZOZOProcessType(), id1, id2);
        ZOZOConfigure(nullptr, nullptr, nullptr); // a second call does nothing
        // Flushed by hand so the lines reach the parent before ZOZOTerminate ends the process with
        // status 7.
        fflush(stdout);
        ZOZOTerminate(7);
        return 99;
    }
    if (name == "run") {
        // Callbacks registered before ZOZOInit take effect at the first frame;
        // ones registered afterwards wait for a frame end.
        configure();
        // A count of 1 passes 0x1234 as the first callback argument, which count_frame checks.
        ZOZOFrameFunction(count_frame, 1, reinterpret_cast<void *>(0x1234));
        ZOZOInit();
        ZOZOInit(); // warns, does nothing
        int advanced = wait_frames(5);
        ZOZOInitApplication(count_init, 0);
        ZOZODisplay(count_draw, 0);
        ZOZODisplaySync();
        wait_frames(3);
        ZOZOStopApplication(nullptr, 0);
        // Snapshot taken at the stop: if three more frames leave the count unchanged, the frame
        // callback is no longer called.
        int frames_at_stop = frame_calls.load();
        wait_frames(3);
        float rate = 0;
        // ZOZOFramesPerSecond is a pointer; it is read with a relaxed atomic load while frames
        // still run on other threads.
        __atomic_load(ZOZOFramesPerSecond, &rate, __ATOMIC_RELAXED);
        printf("advanced=%d pipes=%d fps_positive=%d time_positive=%d stopped=%d\n", advanced >= 5,
               ZOZONumPipes(), rate > 0, ZOZOGetTime() > 0.0, frame_calls.load() == frames_at_stop);
        printf("frames_called=%d inits_called=%d\n", frame_calls.load() > 0, init_calls.load() > 0);
        fflush(stdout);
        ZOZOExit();
        return 99;
    }
    if (name == "halt-returns") {
        configure();
        ZOZOInit();
        wait_frames(2);
        // Unlike ZOZOExit, ZOZOHalt returns to the caller, so main returns 0.
        ZOZOHalt();
        printf("halt returned\n");
        return 0;
    }
    if (name == "quick-exit") {
        configure();
        ZOZOInit();
        wait_frames(2);
        ZOZOExit();
        return 99;
    }
    if (name == "after-halt") {
        // Every query after ZOZOHalt takes the runtime-not-configured path:
        // no crash, nothing blocks, registrations are refused, and a second
        // stop warns and ends the program with status 1.
        configure();
        // Allocated before ZOZOInit so the display-data calls after the halt are given a pointer
        // that was valid once.
        void *data = ZOZOAllocDisplayDataByID(5, 16);
        ZOZOInit();
        wait_frames(2);
        ZOZOHalt();
        float v[3] = {1, 2, 3}, m[16];
        ZOZOID eyes[ZOZO_NUM_WALL_IDS];
        // The -7 sentinel shows afterwards whether ZOZOGetViewport wrote to x.
        int x = -7;
        for (ZOZOID id : {ZOZO_HEAD, ZOZO_WAND, ZOZO_LEFT_EYE, ZOZO_HEAD_NAV, ZOZO_WAND_NAV}) {
            ZOZOGetPosition(id, v);
            ZOZOGetOrientation(id, v);
        }
        for (ZOZOID id : {ZOZO_HEAD_FRONT, ZOZO_WAND_UP, ZOZO_HEAD_LEFT_NAV, ZOZO_WAND_BACK_NAV})
            ZOZOGetVector(id, v);
        ZOZOGetEyePosition(ZOZO_RIGHT_EYE, &v[0], &v[1], &v[2]);
        ZOZONavLoadIdentity();
        ZOZONavTranslate(1, 2, 3);
        ZOZONavRot(30, 'y');
        ZOZONavScale(2, 2, 2);
        ZOZONavGetMatrix(m);
        ZOZONavGetNextMatrix(m);
        ZOZONavConvertWorldToZOZO(v, v);
        ZOZONavConvertZOZOToWorld(v, v);
        ZOZONavLock();
        ZOZONavUnlock();
        ZOZOGetViewport(&x, nullptr, nullptr, nullptr);
        ZOZOGetActiveChannels(eyes);
        ZOZOGetPipeChannels(eyes);
        ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0);
        ZOZOSetOption(ZOZO_PROJ_USEWINDOW, 0);
        ZOZOPassDisplayData(data, 0);
        ZOZOPassDisplayDataByID(5, 0);
        ZOZOPassAllDisplayData();
        ZOZODisplaySync(); // nothing to wait for
        // Allocations after the halt are expected to fail: later, block and lock all print 0.
        void *later = ZOZOAllocDisplayData(8);
        void *block = ZOZOMalloc(64);
        ZOZOFree(block);
        ZOZOLOCK lock = ZOZONewLock();
        ZOZOFreeLock(lock);
        ZOZOFrameFunction(count_frame, 0);
        ZOZOStopApplication(nullptr, 0);
        printf("after halt: button=%d valuator=%d frame=%d time=%g pipes=%d pipe=%d master=%d "
               "masterwall=%d change=%d units=%d stereo=%d viewport_untouched=%d data=%d,%d,%d,%d "
               "later=%d block=%d lock=%d\n",
               ZOZOgetbutton(ZOZO_ESCKEY), ZOZOgetvaluator(ZOZO_MOUSEX), ZOZOGetFrameNumber(),
               ZOZOGetTime(), ZOZONumPipes(), ZOZOPipeNumber(), ZOZOMasterDisplay(),
               ZOZOMasterWall(), ZOZOButtonChange(1), ZOZOUnits(), ZOZOInStereo(), x == -7,
               ZOZOGetDisplayData(data, nullptr) != nullptr,
               ZOZOGetDisplayDataByID(5, nullptr) != nullptr, ZOZODisplayDataIDExists(5),
               ZOZODisplayDataChangedByID(5), later != nullptr, block != nullptr, lock != nullptr);
        fflush(stdout);
        ZOZOInit(); // refused: the runtime does not start again
        ZOZOHalt(); // not running: warns and ends the program with status 1
        return 99;
    }
    if (name == "unregistered-thread") {
        // A thread of the application's own is not pipe 0's display thread
        // (the dummy display thread has index 0 here).
        configure();
        ZOZOInit();
        wait_frames(2);
        std::thread worker([] {
            // Same sentinel: an unregistered thread has no channel, so x must stay -7.
            int x = -7;
            ZOZOGetViewport(&x, nullptr, nullptr, nullptr);
            printf("worker unique=%d type=%d master=%d pipe=%d display=%d viewport_untouched=%d\n",
                   ZOZOUniqueIndex(), ZOZOProcessType(), ZOZOMasterDisplay(), ZOZOPipeNumber(),
                   ZOZOXDisplay() != nullptr, x == -7);
        });
        worker.join();
        fflush(stdout);
        ZOZOExit();
        return 99;
    }
    if (name == "wrong-thread") {
        // The master display thread's frame end, called from a thread the
        // runtime never registered while the runtime runs.
        configure();
        ZOZOInit();
        wait_frames(2);
#if ZOZO_CHECKED_BUILD
        printf("checks on\n");
        fflush(stdout);
        // ZOZOUpdateSensors belongs to the master display thread; in checked builds it aborts
        // here, so "not stopped" must never be printed.
        std::thread worker([] { ZOZOUpdateSensors(); });
        worker.join();
        printf("not stopped\n");
#else
        printf("checks off\n");
#endif
        fflush(stdout);
        ZOZOExit();
        return 99;
    }
    if (name == "wait-for-kill") {
        configure();
        ZOZOInit();
        // Allocating makes sure the runtime's shared memory exists before READY is printed, since
        // the parent sends SIGKILL once it sees that marker.
        void *block = ZOZOMalloc(1000);
        printf("READY %d\n", block != nullptr);
        fflush(stdout);
        // Waits for the kill; pause returns only for a handled signal, so the loop never ends by
        // itself.
        for (;;)
            pause();
    }
    // An unknown name ends with status 2, the same as a missing argument.
    fprintf(stderr, "unknown scenario %s\n", name.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: lifecycle_child scenario\n");
        return 2;
    }
    // Only argv[1] is used; any further arguments are ignored.
    return scenario(argv[1]);
}
