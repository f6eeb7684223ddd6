// Start-up and shutdown of the runtime: ZOZOConfigure builds every record,
// arena, semaphore and barrier without starting a thread; ZOZOInit starts the
// display, tracker and network threads; ZOZOHalt stops and joins them and
// releases every shared object, so that nothing of ours outlives the process.
#include "core/runtime.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Written once each, by the application thread, in ZOZOConfigure and at the
// end of ZOZOHalt.
bool configured = false;
bool halted = false;

[[noreturn]] void fatal_alloc(const char *allocator, int count, int size, bool shared)
{
    if (shared)
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOConfigure): shared memory allocation  failed (%d*%d bytes)\n",
                    count, size);
    else
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOConfigure):  memory allocation failed (%d*%d bytes)\n",
                    count, size);
    perror(allocator);
    ZOZOTerminate(1);
    abort(); // ZOZOTerminate does not return; keeps the compiler informed
}

void *private_calloc(size_t count, size_t size)
{
    void *p = calloc(count, size);
    if (!p)
        fatal_alloc("calloc", static_cast<int>(count), static_cast<int>(size), false);
    return p;
}

void *shared_calloc(unsigned count, unsigned size)
{
    void *p = ZOZOipcCalloc(ZOZOptr, count, size);
    if (!p)
        fatal_alloc("ZOZOipcCalloc", static_cast<int>(count), static_cast<int>(size), true);
    return p;
}

// The tracker's pid file has one path for the whole machine. It is removed
// only when it names this process: another runtime's tracker may have
// written it since, and an outside tool still needs it to reach that one.
void remove_own_pid_file()
{
    const char *path = "/tmp/zozotracker_pid";
    FILE *file = fopen(path, "r");
    if (!file)
        return;
    int pid = 0;
    bool ours = fscanf(file, "%d", &pid) == 1 && pid == ZOZOProcessID();
    fclose(file);
    if (ours && unlink(path) != 0 && errno != ENOENT)
        perror(path);
}

// After a halt nothing may reach the released memory: every global that
// pointed into it goes back to null, so calls take the path of a runtime
// that was never configured. The private records stay allocated until the
// process ends (the environment may still hold the pipes' display strings).
void forget_runtime()
{
    ZOZOForgetDeviceTables();
    halted = true;
    ZOZOptr = nullptr;
    ZOZOConfig = nullptr;
    ZOZOSync = nullptr;
    ZOZOTime = nullptr;
    ZOZOFramesPerSecond = nullptr;
    ZOZOStartTime = nullptr;
    ZOZODisplay_fn = ZOZODisplayInit_fn = ZOZOFrame_fn = nullptr;
}

void init_variables()
{
    ZOZOSetQuit(0);
    ZOZODisplay_fn->func = nullptr;
    ZOZODisplayInit_fn->func = nullptr;
    ZOZOFrame_fn->func = nullptr;
    *ZOZOTime = 0.0f;
    *ZOZOFramesPerSecond = 0.0f;
    ZOZOInitProjections();
}

} // namespace

extern "C" {

void ZOZOConfigure(int *argc, char **argv, char **appdefaults)
{
    if (configured)
        return;
    configured = true;

    srand(static_cast<unsigned>(ZOZOProcessID()));

    if (!ZOZOCreateThreadKey()) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInit): thread local storage alloc failed\n");
        ZOZOTerminate(1);
    }
    ZOZOSetUniqueIndex(ZOZO_APP_INDEX);

    for (int i = 0; i < ZOZO_MAX_THREADS; i++) {
        threadPID[i] = 0;
        ZOZOWallTLS[i] = ZOZO_BOGUS_WALL;
        ZOZOEyeTLS[i] = ZOZO_LEFT_EYE;
        ZOZONearTLS[i] = 0.1f;
        ZOZOFarTLS[i] = 100.0f;
    }

    ZOZOFPrintf(stderr, "%s\n", ZOZOVersion);

    ZOZOptr = static_cast<ZOZO_ST *>(private_calloc(1, sizeof(ZOZO_ST)));
    ZOZOptr->config = static_cast<ZOZO_CONFIG_ST *>(private_calloc(1, sizeof(ZOZO_CONFIG_ST)));
    ZOZOConfig = ZOZOptr->config;

    ZOZOConfigurationInit(argc, argv, appdefaults, ZOZOConfig);

    ZOZOipcInit(ZOZOptr, ZOZO_ARENA_SIZE);

    ZOZOptr->procsync = static_cast<ZOZO_SYNC_ST *>(shared_calloc(1, sizeof(ZOZO_SYNC_ST)));
    ZOZOSync = ZOZOptr->procsync;
    ZOZODisplay_fn = static_cast<ZOZO_CALLBACK_ST *>(shared_calloc(1, sizeof(ZOZO_CALLBACK_ST)));
    ZOZODisplayInit_fn =
        static_cast<ZOZO_CALLBACK_ST *>(shared_calloc(1, sizeof(ZOZO_CALLBACK_ST)));
    ZOZOFrame_fn = static_cast<ZOZO_CALLBACK_ST *>(shared_calloc(1, sizeof(ZOZO_CALLBACK_ST)));
    ZOZOptr->framesPerSecond = static_cast<float *>(shared_calloc(1, sizeof(float)));
    ZOZOFramesPerSecond = ZOZOptr->framesPerSecond;
    ZOZOStartTime = static_cast<ZOZO_TIMESTAMP_ST *>(shared_calloc(1, sizeof(ZOZO_TIMESTAMP_ST)));
    ZOZOptr->time = static_cast<float *>(shared_calloc(1, sizeof(float)));
    ZOZOTime = ZOZOptr->time;
    // The processor-isolation table is never read and is not carved.
    ZOZOptr->disp = static_cast<_ZOZOdispdata *>(shared_calloc(1, sizeof(_ZOZOdispdata)));

    ZOZOptr->channel =
        static_cast<_ZOZOchannel **>(private_calloc(ZOZO_MAX_THREADS, sizeof(void *)));
    ZOZOptr->pipe = static_cast<_ZOZOpipedata **>(private_calloc(ZOZO_MAX_THREADS, sizeof(void *)));
    ZOZOptr->proc = static_cast<_ZOZOprocdata **>(private_calloc(ZOZO_MAX_THREADS, sizeof(void *)));
    for (int i = 0; i < ZOZO_MAX_THREADS; i++)
        ZOZOptr->proc[i] = static_cast<_ZOZOprocdata *>(private_calloc(1, sizeof(_ZOZOprocdata)));

    ZOZOAllocOpenGLShmem(ZOZOptr);

    _ZOZOdispdata *disp = ZOZOptr->disp;
    disp->startSema = ZOZOipcNewSema(ZOZOptr, 0);
    disp->callbackRequestSema = ZOZOipcNewSema(ZOZOptr, 1);
    disp->callbackDoneSema = ZOZOipcNewSema(ZOZOptr, 0);
    disp->drawBarrier = ZOZOipcNewBarrier(ZOZOptr);
    disp->frameBarrier = ZOZOipcNewBarrier(ZOZOptr);
    disp->exitLock = ZOZOipcNewLock();
    disp->numExited = 0;
    disp->numDrawing = 0;
    disp->lastFrame = -1;
    disp->syncSema = ZOZOipcNewSema(ZOZOptr, 0);

    disp->halfInterocular = 0.5f * ZOZOConfig->InterocularDistance;

    ZOZOptr->proc[ZOZO_APP_INDEX]->type = ZOZO_APP_PROCESS;
    ZOZOptr->proc[ZOZO_APP_INDEX]->lock = ZOZOipcNewLock();

    ZOZOGetStereoFlag(ZOZOptr);

    ZOZOMallocInit(ZOZOptr);
    ZOZOScramInit(ZOZOptr);
    ZOZODistribConfigure(ZOZOptr);
    ZOZONavInitialize(ZOZOptr);
    ZOZOTrackerInit(ZOZOptr);
    ZOZOScramnetMallocInit(ZOZOptr);
    ZOZONetInitData(ZOZOptr);
    ZOZOInitPipes(ZOZOptr);
    ZOZOInitSimData(ZOZOptr);
    init_variables();
}

void ZOZOInit(void)
{
    if (ZOZORunning()) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZOInit() called more than once\n");
        return;
    }
    if (halted) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZOInit() called after ZOZOHalt\n");
        return;
    }
    ZOZOConfigure(nullptr, nullptr, nullptr);
    ZOZODistribInit(ZOZOptr);

    // From here on the application side holds the request semaphore; the
    // master display thread hands it over at frame ends.
    ZOZOipcPSema(ZOZOptr, ZOZOptr->disp->callbackRequestSema);

    ZOZOGetFrameTime();
    ZOZODisplayStart();

    if (ZOZOProcessType() != ZOZO_APP_PROCESS) {
        ZOZOFPrintf(stderr, "\n\nZOZO ERROR (ZOZOInit): child process returned!\n");
        ZOZOTerminate(1);
    }
    ZOZOTrackerStart(ZOZOConfig);
    ZOZONetStart(ZOZOConfig);

    ZOZOSetRunning(1);
    ZOZOFPrintf(stderr, "VURE Initialization successful ....\n");
}

void ZOZOHalt(void)
{
    // A display thread is refused first: the runtime may not have finished
    // ZOZOInit yet while its display threads already draw, and the refusal
    // for a runtime not yet started would end the thread, leaving the other
    // display threads waiting for it.
    if (ZOZOSync && ZOZOProcessType() == ZOZO_DISPLAY_PROCESS) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZOExit called from display process\n");
        return;
    }
    if (!ZOZORunning()) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZOExit called before ZOZOInit\n");
        ZOZOTerminate(1);
        return;
    }
    ZOZOSetQuit(1);

    // The tracker id is the tracker thread's handle, or the process id when
    // tracking runs inside the master display thread.
    if (ZOZOptr->trackerData) {
        pthread_t tracker = *reinterpret_cast<pthread_t *>(ZOZOptr->trackerData);
        if (tracker != 0 && tracker != static_cast<pthread_t>(ZOZOProcessID()))
            pthread_join(tracker, nullptr);
    }
    for (int i = 0; i < ZOZO_MAX_THREADS; i++) {
        if (i == ZOZO_APP_INDEX || threadPID[i] == 0)
            continue;
        pthread_join(threadPID[i], nullptr);
        threadPID[i] = 0;
    }
    ZOZODistribExit(ZOZOptr);

    _ZOZOdispdata *disp = ZOZOptr->disp;
    ZOZOipcFreeSema(ZOZOptr, disp->startSema);
    ZOZOipcFreeSema(ZOZOptr, disp->callbackRequestSema);
    ZOZOipcFreeSema(ZOZOptr, disp->callbackDoneSema);
    ZOZOipcFreeBarrier(ZOZOptr, disp->drawBarrier);
    ZOZOipcFreeBarrier(ZOZOptr, disp->frameBarrier);
    ZOZOipcFreeLock(ZOZOptr, disp->exitLock);
    ZOZOipcFreeSema(ZOZOptr, disp->syncSema);
    // Only the application thread's process record has a lock.
    ZOZOipcFreeLock(ZOZOptr, ZOZOptr->proc[ZOZO_APP_INDEX]->lock);

    if (ZOZOConfig->SerialTracking)
        ZOZOTrackerCleanup(ZOZOptr);
    ZOZOTrackerForget(ZOZOptr);
    ZOZOSimCleanup(ZOZOptr);
    ZOZOForgetDisplayData();
    ZOZODistribCleanup();
    if (ZOZOConfig->Network == ZOZO_NULL)
        ZOZONetCleanup();
    ZOZONavCleanup(ZOZOptr);
    ZOZOScramClose(ZOZOptr);
    ZOZOMallocCleanup(ZOZOptr);
    ZOZOipcCleanup(ZOZOptr);

    remove_own_pid_file();
    forget_runtime();
}

void ZOZOExit(void)
{
    ZOZOFPrintf(stderr, "VURE EXITING .....\n");
    // A display thread may not stop the runtime, and ending it here would
    // leave the other display threads waiting for it in their barriers: it
    // gets the warning and goes on with its frame.
    if (ZOZOSync && ZOZOProcessType() == ZOZO_DISPLAY_PROCESS) {
        ZOZOHalt();
        return;
    }
    ZOZOHalt();
    ZOZOSleep(1.0f);
    ZOZOTerminate(0);
}

void ZOZOTerminate(int code)
{
    // The application thread ends the whole process at once, without exit
    // handlers; what the program printed through stdio is flushed first so
    // that its last words are not lost. A thread that never took an index but
    // is the process's first thread is the application thread too.
    if (ZOZOUniqueIndex() == ZOZO_APP_INDEX || ZOZOIsMainThread()) {
        fflush(nullptr);
        _exit(code);
    }
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(code)));
}

} // extern "C"
