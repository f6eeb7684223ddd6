/* Public config interface of the runtime: the configuration record (flags are
 * ints, 0 false), the wall geometry and projection records it holds, viewport
 * and colour masks, and the queries on walls and paths. */
#ifndef ZOZO_CONFIG_H
#define ZOZO_CONFIG_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOZO_MAX_ACTIVE_WALLS 41 /* DisplayWall entries: every wall id but bogus */
#define ZOZO_MAX_TRACKER_PORTS 32
#define ZOZO_MAX_BIRDS_SENSORS 32
#define ZOZO_MAX_CONTROLLER_BUTTONS 32
#define ZOZO_MAX_CONTROLLER_VALUATORS 32
#define ZOZO_NUM_SIM_CONTROLS 23
#define ZOZO_NUM_EYE_SLOTS 2 /* 0 left eye, 1 right eye */

/* Colormask bits: which colour channels a wall's eye writes. */
#define ZOZO_COLORMASK_RED 1
#define ZOZO_COLORMASK_GREEN 2
#define ZOZO_COLORMASK_BLUE 4
#define ZOZO_COLORMASK_ALL 7

/* Window geometry of one wall, in pixels. A negative size selects the default
 * size. display_env is an environment assignment such as "DISPLAY=:0.1", or
 * empty for the inherited display. */
typedef struct {
    int xoff, yoff;
    int xdim, ydim;
    int window; /* a decorated window rather than the full screen */
    char *display_env;
} ZOZO_WINDOW_ST;

typedef struct {
    float dx, dy, dz;
} ZOZO_OFFSET_ST;

typedef struct {
    float axis_x, axis_y, axis_z;
    float theta; /* radians once read */
} ZOZO_ROTATION_ST;

typedef struct {
    float elem[3][3];
} ZOZO_ROTATIONMATRIX_ST;

/* Viewport inside a wall's window, pixels, inclusive. Negative values select
 * the whole window. */
typedef struct {
    int x0, x1, y0, y1;
} ZOZO_VIEWPORT_ST;

/* Projection of one wall for one eye: ZOZO_WALL_PROJECTION or
 * ZOZO_HMD_PROJECTION, and three screen corners in the room frame. */
typedef struct {
    ZOZOID type;
    float lowerleft[3];
    float upperleft[3];
    float lowerright[3];
} ZOZO_PROJINFO_ST;

/* Polygons drawn black over a channel. Coordinates are fractions (0..1) of
 * the channel's viewport. vertices[p] holds numVertices[p] (x, y) pairs as
 * 2*numVertices[p] floats. Loaded once at start-up, read-only afterwards. */
typedef struct {
    int numPolygons;
    int *numVertices;
    float **vertices;
} ZOZO_VIEWMASK_ST;

/* The whole installation description. Written only by ZOZOConfigure (through
 * ZOZOConfigurationInit) on the application thread before any other runtime
 * thread starts; read without locks by every thread afterwards. Lengths are
 * in the unit of Units, divided by ZOZOScale. Strings are owned by the
 * record and live for the whole run. Per-wall arrays are indexed by
 * ZOZO_WALL_ID, per-eye arrays by the eye slot (0 left, 1 right). */
struct ZOZO_CONFIG_ST {
    int ActiveWalls;
    ZOZO_WALL_ID DisplayWall[ZOZO_MAX_ACTIVE_WALLS];
    ZOZO_WINDOW_ST WallGeom[ZOZO_NUM_WALL_IDS];
    ZOZO_PROJINFO_ST ProjectionData[ZOZO_NUM_WALL_IDS][ZOZO_NUM_EYE_SLOTS];
    ZOZOID WallEyes[ZOZO_NUM_WALL_IDS];
    ZOZO_VIEWPORT_ST Viewport[ZOZO_NUM_WALL_IDS][ZOZO_NUM_EYE_SLOTS];
    char *ViewportMask[ZOZO_NUM_WALL_IDS][ZOZO_NUM_EYE_SLOTS];
    int Colormask[ZOZO_NUM_WALL_IDS][ZOZO_NUM_EYE_SLOTS];
    float ZOZOWidth;
    float ZOZOHeight;
    float OrigX, OrigY, OrigZ;
    ZOZOID DisplayMode;
    int StereoBuffer;
    ZOZO_OFFSET_ST ZOZOTranslation;
    ZOZO_ROTATIONMATRIX_ST ZOZORotation;
    float ZOZOScale;
    int HideCursor;
    char *InitCommand[ZOZO_NUM_WALL_IDS];
    char *ExitCommand[ZOZO_NUM_WALL_IDS];
    int UseTracker;
    int SerialTracking;
    int SensorActive[ZOZO_MAX_SENSORS];
    ZOZOID TrackerType;
    char *TrackerSerialPort[ZOZO_MAX_TRACKER_PORTS];
    int TrackerBaudRate;
    ZOZOID SyncBirds;
    int FilterBirds;
    int FilterBirdsParameter;
    ZOZOID BirdsHemisphere;
    int BirdsSensorsCount;
    int BirdsSensors[ZOZO_MAX_BIRDS_SENSORS];
    int BirdsTransmitter;
    int UseCalibration;
    char *CalibrationFile;
    float DefaultTrackerPosition[3];
    float DefaultTrackerOrientation[3]; /* degrees */
    ZOZO_OFFSET_ST TransmitterOffset;
    ZOZO_ROTATIONMATRIX_ST TransmitterRotationMatrix;
    ZOZO_OFFSET_ST WandSensorOffset;
    ZOZO_ROTATIONMATRIX_ST HeadSensorRotationMatrix;
    ZOZO_OFFSET_ST HeadSensorOffset;
    ZOZO_ROTATIONMATRIX_ST WandSensorRotationMatrix;
    float InterocularDistance;
    int TrackerDaemonKey;
    ZOZOID ControllerType;
    int ControllerButtonsCount;
    ZOZODevice ControllerButtons[ZOZO_MAX_CONTROLLER_BUTTONS];
    int ControllerValuatorsCount;
    ZOZODevice ControllerValuators[ZOZO_MAX_CONTROLLER_VALUATORS];
    int ControllerValuatorsMin[ZOZO_MAX_CONTROLLER_VALUATORS];
    int ControllerValuatorsMax[ZOZO_MAX_CONTROLLER_VALUATORS];
    int ControllerDaemonKey;
    int Simulator;
    ZOZODevice SimulatorControls[ZOZO_NUM_SIM_CONTROLS];
    float SimViewDistance;
    float SimViewHeight;
    float SimViewWidth;
    ZOZODevice SimulatorJoystickControl;
    int SimulatorNumWands;
    ZOZOID Network;
    int NetworkPort;
    int NetworkAppPort;
    char *NetworkAddr;
    float NetworkUpdateInterval;
    int NetworkTTL;
    int NetworkMaxUsers;
    int NetworkCPUHog;
    char *NetworkTCPServer;
    char *NetworkUDPHost;
    ZOZOID Distribution;
    ZOZOID AppDistribution;
    int DistribNodes;
    int DistribID;
    char *DistribTCPMaster;
    int DistribTCPPort;
    int GangSwap;
    int DistribCPUHog;
    int Scramnet;
    char *ScramnetDevice[2];
    int ScramnetMemSize;
    int ScramnetMemBase;
    int ScramnetRegSize;
    int ScramnetRegBase;
    short ScramnetPrefix;
    int SimScramKey;
    int CPULock;
    ZOZOID Units;
    int ShmemKey_obsolete;
    int SimulatorCommandPort;
    char *DistribUDPMaster;
    int DistribUDPPort;
};

/* Builds the whole configuration; called once by ZOZOConfigure. */
void ZOZOConfigurationInit(int *argc, char **argv, char **appdefaults, ZOZO_CONFIG_ST *config);
/* Reads one configuration file into config; 1 if it could be opened. */
int ZOZOLoadConfigurationFile(const char *path, ZOZO_CONFIG_ST *config);

/* Wall names: the first name of a wall ("bogus" when none), and the wall of
 * a name (ZOZO_BOGUS_WALL when unknown), compared without regard to case. */
const char *ZOZOWallName(ZOZO_WALL_ID wall);
ZOZO_WALL_ID ZOZOWallID(const char *name);

/* The three screen corners of a wall for the calling thread's current eye,
 * or for a given eye (right eye slot only for ZOZO_RIGHT_EYE). */
void ZOZOGetWallCorners(ZOZO_WALL_ID wall, float ll[3], float ul[3], float lr[3]);
void ZOZOGetWallCornersEye(ZOZO_WALL_ID wall, ZOZOID eye, float ll[3], float ul[3], float lr[3]);

/* "$ZOZO_HOME/relative" (home "/usr/local/VURE" when unset), newly
 * allocated with malloc; the caller frees it. */
char *ZOZOFullPathName(const char *relative);

/* The configuration printouts, to standard error. */
void ZOZOPrintConfigurationBrief(ZOZO_CONFIG_ST *config);
void ZOZOPrintConfiguration(ZOZO_CONFIG_ST *config);

#ifdef __cplusplus
}
#endif

#endif
