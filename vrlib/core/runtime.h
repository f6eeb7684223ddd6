/* Internal records of the runtime core and the seams between its subsystems.
 * Not installed: applications see only the zozo_*.h headers. */
#ifndef ZOZO_CORE_RUNTIME_H
#define ZOZO_CORE_RUNTIME_H

#include "geometry/projection_record.h"
#include "zozo_distrib.h"
#include "zozo_ogl.h"

#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOZO_ARENA_SIZE 0x40000

/* The shared display state, in the shared arena.
 * Written by: ZOZOConfigure (everything, single-threaded); the master display
 * thread (frameNumber, at frame end, between drawBarrier and frameBarrier;
 * lastFrame, once, at a frame end); each display thread once before the first
 * frameBarrier (numDrawing); the exiting display threads (numExited, under
 * exitLock).
 * Read by: every display thread, without locks, after frameBarrier;
 * frameNumber also by any thread at any time (ZOZOGetFrameNumber), so it is
 * written and read as an atomic word. */
struct _ZOZOdispdata {
    int numPipes;
    _ZOZOpipedata *pipes;
    ZOZO_WALL_ID masterWall;
    int startSema;
    int callbackRequestSema;
    int callbackDoneSema;
    ZOZO_BARRIER_ST *drawBarrier;
    ZOZO_BARRIER_ST *frameBarrier;
    int exitLock;
    int numExited;
    int syncSema;
    _ZOZOprojrec projection[ZOZO_NUM_WALL_IDS][2];
    float halfInterocular;
    volatile int frameNumber;
    int stereo;
    int numDrawing; /* display threads whose pipe has a window: drawBarrier's count */
    int lastFrame;  /* the frame after which every display thread leaves; -1 until decided */
};

/* Quit is polled by every runtime loop while the application thread sets
 * it; both sides go through these so the flag is a proper atomic word. */
static inline int ZOZOQuitRequested(void)
{
    return ZOZOSync && __atomic_load_n(&ZOZOSync->Quit, __ATOMIC_ACQUIRE) != 0;
}
static inline void ZOZOSetQuit(int value)
{
    __atomic_store_n(&ZOZOSync->Quit, value, __ATOMIC_RELEASE);
}
/* Initted likewise: the application thread sets it at the end of ZOZOInit
 * while the display threads already run and may ask. */
static inline int ZOZORunning(void)
{
    return ZOZOSync && __atomic_load_n(&ZOZOSync->Initted, __ATOMIC_ACQUIRE) != 0;
}
static inline void ZOZOSetRunning(int value)
{
    __atomic_store_n(&ZOZOSync->Initted, value, __ATOMIC_RELEASE);
}

/* The option words of ZOZOOptions, by option: the one map from an option
 * to its word, for ZOZOSetOption and every reader. -1 for options that are
 * not words (the simulator's, which live in its own state). */
static inline int ZOZOOptionWord(ZOZOID option)
{
    switch (option) {
    case ZOZO_SHMEM_SIZE: return 0;
    case ZOZO_SHMEM_ADDRESS: return 1;
    case ZOZO_NET_UPDATELOCALDATA: return 2;
    case ZOZO_NET_NUMBUFFERS: return 3;
    case ZOZO_NET_BUFFERSIZE: return 4;
    case ZOZO_PROJ_USEWINDOW: return 5;
    case ZOZO_PROJ_USEMODELVIEW: return 6;
    case ZOZO_PROJ_INCLUDENAVIGATION: return 7;
    case ZOZO_TRACKER_SIGNALRESET: return 8;
    case ZOZO_DIST_NETWORKSLAVE: return 9;
    case ZOZO_GL_SAMPLES: return 10;
    case ZOZO_GL_STENCILSIZE: return 11;
    case ZOZO_GL_ACCUMSIZE: return 12;
    case ZOZO_SCRAMNET_ARENASIZE: return 13;
    default: return -1;
    }
}

/* The value of an option word (0 for an option that is not one). */
static inline int ZOZOOptionValue(ZOZOID option)
{
    int word = ZOZOOptionWord(option);
    return word >= 0 ? ZOZOOptions[word] : 0;
}

/* Thread identity. */
int ZOZOCreateThreadKey(void);
void ZOZOSetProcessType(ZOZOID type);
int ZOZOIsMainThread(void);
/* The caller's unique index, or ZOZO_UNKNOWN_THREAD for a thread the runtime
 * never registered. The runtime indexes the per-thread arrays it writes only
 * with a known index; ZOZOUniqueIndex answers 0 for such a thread. */
#define ZOZO_UNKNOWN_THREAD (-1)
int ZOZOThreadIndex(void);

/* Checked builds (debug and sanitizer builds): thread-bound functions check
 * their caller and shared records their invariants. A call from the wrong
 * thread is a bug in the caller, stopped at once with a message rather than
 * left to corrupt a frame. */
#if !defined(NDEBUG) && !defined(ZOZO_CHECKED_BUILD)
#define ZOZO_CHECKED_BUILD 1
#endif

typedef enum {
    ZOZO_ROLE_MASTER_DISPLAY, /* frame-end work */
    ZOZO_ROLE_TRACKER_BACKEND /* the tracker thread, or the master display
                                 thread with serial tracking */
} ZOZOThreadRole;

static inline const char *ZOZORoleName(ZOZOThreadRole role)
{
    switch (role) {
    case ZOZO_ROLE_MASTER_DISPLAY: return "the master display thread";
    case ZOZO_ROLE_TRACKER_BACKEND: return "the thread that runs the tracker";
    }
    return "?";
}

/* Whether the caller may act in `role`. Before ZOZOInit has finished nothing
 * else runs, and the application thread may stand in for any thread (tests
 * drive the frame end and the tracker that way). The master display thread
 * is the display thread with index 0: pipe 0's, or the dummy display. */
static inline int ZOZOCallerMayAct(ZOZOThreadRole role)
{
    if (!ZOZORunning())
        return 1;
    ZOZOID type = ZOZOProcessType();
    int master = type == ZOZO_DISPLAY_PROCESS && ZOZOUniqueIndex() == 0;
    switch (role) {
    case ZOZO_ROLE_MASTER_DISPLAY: return master;
    case ZOZO_ROLE_TRACKER_BACKEND:
        return type == ZOZO_TRACKER_PROCESS ||
               (master && ZOZOptr && ZOZOptr->config && ZOZOptr->config->SerialTracking);
    }
    return 0;
}

static inline void ZOZOWrongThread(const char *function, const char *expected)
{
    ZOZOFPrintf(stderr,
                "VURE ERROR: %s called from the wrong thread (unique index %d, process type %d); "
                "only %s may call it\n",
                function, ZOZOUniqueIndex(), (int)ZOZOProcessType(), expected);
    abort();
}

#if ZOZO_CHECKED_BUILD
#define ZOZO_CHECK_THREAD(ok, function, expected)                                                  \
    do {                                                                                           \
        if (!(ok))                                                                                 \
            ZOZOWrongThread(function, expected);                                                   \
    } while (0)
#else
#define ZOZO_CHECK_THREAD(ok, function, expected) ((void)0)
#endif
#define ZOZO_REQUIRE_ROLE(role, function)                                                          \
    ZOZO_CHECK_THREAD(ZOZOCallerMayAct(role), function, ZOZORoleName(role))

/* Frame-end work shared by the display loops (display_update.cpp). */
void ZOZOUpdateSharedMem(void);
void ZOZOCommonDisplayUpdate(ZOZO_ST *zozo);
void ZOZODisplayStart(void);
void *ZOZODisplayThread(void *pipeIndex);
void *ZOZODummyDisplayThread(void *unused);
/* Display threads of this node: one per pipe, or the dummy display thread;
 * frameBarrier's count. 0 when the runtime does not exist. */
int ZOZODisplayThreadCount(void);

/* Seams to the other subsystems, called by start-up, the frame loop and
 * shutdown. Each is defined by the subsystem it names. */
void ZOZOConfigurationInit(int *argc, char **argv, char **appdefaults, ZOZO_CONFIG_ST *config);
void ZOZOInitPipes(ZOZO_ST *zozo);
void ZOZOGetStereoFlag(ZOZO_ST *zozo);
void ZOZOAllocOpenGLShmem(ZOZO_ST *zozo);
void ZOZOSaveDevice(void);
void ZOZOCheckXEvents(void);
void ZOZOSimSetOption(ZOZOID option, int value);
void ZOZOInitProjections(void);
/* ZOZOProjection without the navigation matrix, whatever the option says. */
void ZOZOProjectionTrackerSpace(ZOZO_WALL_ID wall, ZOZOID eye);
void ZOZOInitSimData(ZOZO_ST *zozo);
void ZOZOSimCleanup(ZOZO_ST *zozo);
void ZOZOScramInit(ZOZO_ST *zozo);
void ZOZOScramnetMallocInit(ZOZO_ST *zozo);
void ZOZOScramClose(ZOZO_ST *zozo);
/* Distribution (vrlib/distrib; the public part is zozo_distrib.h). */
int ZOZODistribTransportAvailable(ZOZOID transport);
/* Display data travels on channel -3 and every node switches it in during
 * the frame exchange instead of at its own frame end. */
int ZOZODistribSwitchesDisplayData(void);
/* A pass on the master: Lock returns 1 (and holds the display-data channel)
 * when the pass must go to the slaves; then Send, make it ready, Unlock. */
int ZOZODistribLockDisplayData(void);
void ZOZODistribSendDisplayData(int id, const void *data, int size);
void ZOZODistribUnlockDisplayData(void);
/* Start-up: the master sends its sensor count, a slave receives and checks
 * it (returns 1 when *count was received). */
int ZOZODistribExchangeSensorCount(unsigned *count);
/* The networked-user id on channel -4 (once per run): the master sends its
 * `length` bytes to every slave, a slave reads them into id (only a whole
 * id; at most 64 bytes). Every wait also ends when Quit is set. */
#define ZOZO_DISTRIB_ID_DONE 1          /* sent, received, or nobody to share with */
#define ZOZO_DISTRIB_ID_ENDED 0         /* Quit was set, or the node is ending */
#define ZOZO_DISTRIB_ID_NO_CHANNEL (-1) /* a slave whose channel -4 has no transport */
#define ZOZO_DISTRIB_ID_SHORT (-2)      /* the master sent fewer bytes */
int ZOZODistribShareUserID(void *id, int length);
/* The frame loop's part: open the frame channel (master display thread,
 * after the window), the start barrier, and the per-frame exchange, which
 * returns 1 when every node leaves the frame loop after this frame. */
int ZOZODistribOpenFrameChannel(void);
void ZOZODistribStartFrames(void);
int ZOZODistribExchangeFrame(ZOZO_ST *zozo);
/* Whether the master display thread hands a callback registration over at
 * this frame end: -1 when this node decides alone, else the decision of
 * this frame's exchange, the same on every node. */
int ZOZODistribCallbackHandOver(void);
/* The master display thread's frame end on a cluster node. */
void ZOZODistribUpdateSharedMem(ZOZO_ST *zozo);
void ZOZONavInitialize(ZOZO_ST *zozo);
void ZOZONavSaveTransform(void);
void ZOZONavCleanup(ZOZO_ST *zozo);
void ZOZOTrackerInit(ZOZO_ST *zozo);
void ZOZOTrackerStart(ZOZO_CONFIG_ST *config);
void ZOZOUpdateSensors(void);
void ZOZOTrackerCleanup(ZOZO_ST *zozo);
void ZOZONetInitData(ZOZO_ST *zozo);
void ZOZONetStart(ZOZO_CONFIG_ST *config);
void ZOZONetUpdateLocalData(void);
void ZOZONetCleanup(void);
void ZOZONetAddCallback(ZOZOID type, ZOZOCALLBACK fn, void *data);
void ZOZOUpdateDisplayData(ZOZO_ST *zozo);

/* Master display thread, at each frame end once the controller is published:
 * counts the buttons' presses and releases for ZOZOButtonChange. */
void ZOZONoteButtonEdges(void);

/* ZOZOHalt's last steps: every subsystem drops what pointed into the shared
 * memory being released, so calls after the halt find no runtime. */
void ZOZOForgetDisplayData(void);
void ZOZOForgetDeviceTables(void);
void ZOZOTrackerForget(ZOZO_ST *zozo);

#ifdef __cplusplus
}
#endif

#endif
