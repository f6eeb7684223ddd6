// The runtime's public globals. ZOZOConfigure fills them on the application
// thread before any other runtime thread exists; afterwards they are read-only
// pointers into the records they name.
#include "core/runtime.h"

extern "C" {

ZOZO_ST *ZOZOptr = nullptr;
ZOZO_CONFIG_ST *ZOZOConfig = nullptr;
ZOZO_SYNC_ST *ZOZOSync = nullptr;
float *ZOZOTime = nullptr;
float *ZOZOFramesPerSecond = nullptr;
ZOZO_TIMESTAMP_ST *ZOZOStartTime = nullptr;
ZOZO_CALLBACK_ST *ZOZODisplay_fn = nullptr;
ZOZO_CALLBACK_ST *ZOZODisplayInit_fn = nullptr;
ZOZO_CALLBACK_ST *ZOZOFrame_fn = nullptr;

// Option words; see ZOZOSetOption for their meaning.
int ZOZOOptions[ZOZO_NUM_OPTIONS] = {
    -1,         // ZOZO_SHMEM_SIZE: -1 means 8 MiB
    0x70000000, // ZOZO_SHMEM_ADDRESS
    0,          // ZOZO_NET_UPDATELOCALDATA
    32,         // ZOZO_NET_NUMBUFFERS
    4096,       // ZOZO_NET_BUFFERSIZE
    0,          // ZOZO_PROJ_USEWINDOW
    1,          // ZOZO_PROJ_USEMODELVIEW
    0,          // ZOZO_PROJ_INCLUDENAVIGATION
    1,          // ZOZO_TRACKER_SIGNALRESET
    0,          // ZOZO_DIST_NETWORKSLAVE
    -1,         // ZOZO_GL_SAMPLES
    0,          // ZOZO_GL_STENCILSIZE
    0,          // ZOZO_GL_ACCUMSIZE
    0,          // ZOZO_SCRAMNET_ARENASIZE
};

const char ZOZOVersion[] = "VURE Multi-threaded Version 3.1.1 (Feb 4 2004)";
pthread_key_t ZOZOTLSIndex;

ZOZO_WALL_ID ZOZOWallTLS[ZOZO_MAX_THREADS];
ZOZOID ZOZOEyeTLS[ZOZO_MAX_THREADS];
float ZOZONearTLS[ZOZO_MAX_THREADS];
float ZOZOFarTLS[ZOZO_MAX_THREADS];
pthread_t threadPID[ZOZO_MAX_THREADS];

} // extern "C"
