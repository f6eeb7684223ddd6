/* The runtime's global state, lifecycle, application callbacks, options and
 * queries. All state hangs off one record reached through ZOZOptr. */
#ifndef ZOZO_CORE_H
#define ZOZO_CORE_H

#include "zozo_ids.h"
#include "zozo_ipc.h"
#include "zozo_records.h"
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOZO_APP_INDEX 41
#define ZOZO_TRACKER_INDEX 42
#define ZOZO_NETWORK_INDEX 43
#define ZOZO_DISTRIB_INDEX 44
#define ZOZO_NUM_OPTIONS 14

/* Application callbacks receive five pointer-sized arguments, of which the
 * registration stored the first nargs; the rest are 0. */
typedef void (*ZOZOCALLBACK)(void *, void *, void *, void *, void *);

/* One callback record in the shared arena. Written only by the registration
 * functions: before ZOZOInit directly, afterwards only while the master
 * display thread waits in the frame-end hand-over. */
typedef struct {
    ZOZOCALLBACK func;
    void *args[5];
} ZOZO_CALLBACK_ST;

/* Start/stop flags, shared arena. Written by the application thread, read by
 * every runtime loop; the runtime reads and writes them as atomic words. */
typedef struct {
    volatile int Initted;
    volatile int Quit;
} ZOZO_SYNC_ST;

typedef struct ZOZO_CONFIG_ST ZOZO_CONFIG_ST;
typedef struct _ZOZOipcdata _ZOZOipcdata;
typedef struct _ZOZOdispdata _ZOZOdispdata;
typedef struct _ZOZOprojdata _ZOZOprojdata;
typedef struct _ZOZOsimdata _ZOZOsimdata;
typedef struct _ZOZOcallbackdata _ZOZOcallbackdata;
typedef struct _ZOZOtrackerData _ZOZOtrackerData;
typedef struct _ZOZOdistribdata _ZOZOdistribdata;
typedef struct _ZOZOscramdata _ZOZOscramdata;
typedef struct _ZOZOshmemdata _ZOZOshmemdata;
typedef struct _ZOZOnetdata _ZOZOnetdata;
typedef struct _ZOZOpipedata _ZOZOpipedata;
typedef struct _ZOZOchannel _ZOZOchannel;

/* One process record per unique index. Each thread writes its own type at
 * its start; lock exists only for the application thread's record. */
typedef struct {
    ZOZOID type;
    int lock;
} _ZOZOprocdata;

/* The runtime's global state. Private-heap record made by ZOZOConfigure.
 * The pointers marked volatile lead into shared memory written by other
 * threads; the per-thread arrays are indexed by ZOZOUniqueIndex() and each
 * entry is written only by its own thread. */
struct ZOZO_ST {
    ZOZO_CONFIG_ST *config;
    ZOZO_SYNC_ST *volatile procsync;
    unsigned int num_sensors;
    ZOZO_SENSOR_ST **volatile sensor;
    ZOZO_CONTROLLER_ST *volatile controller;
    float *volatile time;
    float *volatile framesPerSecond;
    ZOZO_USER_ST **volatile user;
    unsigned int *volatile numUsers;
    _ZOZOipcdata *ipc;
    _ZOZOdispdata *volatile disp;
    _ZOZOprojdata *projection;
    _ZOZOsimdata *sim;
    _ZOZOcallbackdata *callbacks;
    _ZOZOtrackerData *volatile trackerData;
    _ZOZOdistribdata *distrib;
    _ZOZOscramdata *scram;
    _ZOZOshmemdata *shmem;
    _ZOZOnetdata *volatile net;
    ZOZO_WALL_ID wall[ZOZO_MAX_THREADS];
    ZOZOID eye[ZOZO_MAX_THREADS];
    _ZOZOpipedata **pipe;
    _ZOZOchannel **channel;
    _ZOZOprocdata **proc;
};

/* Public globals. */
extern ZOZO_ST *ZOZOptr;
extern ZOZO_CONFIG_ST *ZOZOConfig;
extern ZOZO_SYNC_ST *ZOZOSync;
extern float *ZOZOTime;
extern float *ZOZOFramesPerSecond;
extern ZOZO_TIMESTAMP_ST *ZOZOStartTime;
extern ZOZO_CALLBACK_ST *ZOZODisplay_fn;
extern ZOZO_CALLBACK_ST *ZOZODisplayInit_fn;
extern ZOZO_CALLBACK_ST *ZOZOFrame_fn;
extern int ZOZOOptions[ZOZO_NUM_OPTIONS];
extern const char ZOZOVersion[];
extern pthread_key_t ZOZOTLSIndex;

/* Per-thread globals, indexed by the unique index. */
extern ZOZO_WALL_ID ZOZOWallTLS[ZOZO_MAX_THREADS];
extern ZOZOID ZOZOEyeTLS[ZOZO_MAX_THREADS];
extern float ZOZONearTLS[ZOZO_MAX_THREADS];
extern float ZOZOFarTLS[ZOZO_MAX_THREADS];
extern pthread_t threadPID[ZOZO_MAX_THREADS];

/* Start-up and shutdown (application thread). */
void ZOZOConfigure(int *argc, char **argv, char **appdefaults);
void ZOZOInit(void);
void ZOZOHalt(void);
void ZOZOExit(void);
void ZOZOTerminate(int code);

/* Callback registration (any thread but a display thread). */
void ZOZOInitApplication(ZOZOCALLBACK fn, int nargs, ...);
void ZOZOFrameFunction(ZOZOCALLBACK fn, int nargs, ...);
void ZOZODisplay(ZOZOCALLBACK fn, int nargs, ...);
void ZOZOStopApplication(ZOZOCALLBACK fn, int nargs, ...);
void ZOZOAddCallback(ZOZOID type, ZOZOCALLBACK fn, void *data);

/* Queries. */
int ZOZOUniqueIndex(void);
void ZOZOSetUniqueIndex(int index); /* records the caller's index in TLS */
ZOZOID ZOZOProcessType(void);
int ZOZOProcessID(void);
pthread_t ZOZOThreadID(void);
int ZOZONumPipes(void);
int ZOZOPipeNumber(void);
int ZOZOMasterDisplay(void);
int ZOZOMasterWall(void);
void ZOZOGetViewport(int *x, int *y, int *width, int *height);
void ZOZOGetActiveChannels(ZOZOID eyes[ZOZO_NUM_WALL_IDS]);
void ZOZOGetPipeChannels(ZOZOID eyes[ZOZO_NUM_WALL_IDS]);
int ZOZOGetFrameNumber(void);
double ZOZOGetTime(void);
int ZOZOButtonChange(int n);
int ZOZONewID(void);
ZOZOID ZOZOUnits(void);

/* Options. */
void ZOZOSetOption(ZOZOID option, int value);

/* Utilities; every runtime message goes through ZOZOPrintf/ZOZOFPrintf. */
void ZOZOUSleep(unsigned microseconds);
void ZOZOSleep(float seconds);
int ZOZOPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int ZOZOFPrintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ZOZOIsolateProcessor(int cpu);

/* Frame queries for code running in display threads. */
float ZOZOGetFrameTime(void);
void ZOZOComputeFrameRate(void);
void ZOZODisplayBarrier(void);

#ifdef __cplusplus
}
#endif

#endif
