// Tracker core: chooses the back ends, runs them in the tracker thread or
// inline in the frame loop, turns raw readings into room-frame sensors, and
// publishes them to the public records once per frame through a locked
// double buffer.
#include "tracking/tracker_data.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <type_traits>
#include <unistd.h>

#include "core/runtime.h"
#include "zozo_geometry.h"
#include "zozo_projection.h"

extern "C" {
ZOZO_SENSOR_ST *ZOZOSensor1 = nullptr;
ZOZO_SENSOR_ST *ZOZOSensor2 = nullptr;
ZOZO_CONTROLLER_ST *ZOZOController = nullptr;
}

namespace {

const ZOZOTrackerClass kTrackerClasses[] = {
    {ZOZO_SIMULATOR_TRACKER, ZOZOInitSimulatorTracking, ZOZONumSimulatorSensors,
     ZOZOGetSimulatorTracking, nullptr, nullptr},
    {ZOZO_MOUSE_TRACKER, ZOZOInitMouseTracking, ZOZODefaultNumSensors, ZOZOGetMouseTracking,
     nullptr, nullptr},
    {ZOZO_DAEMON_TRACKER, ZOZOInitDaemonTracking, ZOZONumDaemonSensors, ZOZOGetDaemonTracking,
     ZOZOResetDaemonTracking, ZOZOExitDaemonTracking},
    {ZOZO_NULL, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ZOZOControllerClass kControllerClasses[] = {
    {ZOZO_MOUSE_CONTROLLER, nullptr, ZOZOReadMouseController, nullptr, ZOZONumMouseButtons,
     ZOZONumMouseValuators},
    {ZOZO_CUSTOM_CONTROLLER, nullptr, ZOZOReadCustomController, nullptr, ZOZONumCustomButtons,
     ZOZONumCustomValuators},
    {ZOZO_SIMULATOR_CONTROLLER, nullptr, ZOZOReadSimulatorController, nullptr,
     ZOZONumSimulatorButtons, ZOZONumSimulatorValuators},
    {ZOZO_DAEMON_CONTROLLER, ZOZOInitDaemonController, ZOZOReadDaemonController, nullptr,
     ZOZONumDaemonButtons, ZOZONumDaemonValuators},
    {ZOZO_NULL, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kPidFile[] = "/tmp/zozotracker_pid";

// Signals only raise these; the thread that runs the back end acts on them
// between readings, where printing, sleeping and detaching are safe.
std::atomic<bool> hangup_requested{false};
std::atomic<bool> reset_requested{false};

// Written only by the thread that runs the back end.
ZOZO_SENSOR_ST raw_readings[ZOZO_MAX_SENSORS];
// Where the controller back end writes; copied to the tracker controller
// under the lock, so the frame end never copies a half-written record.
ZOZO_CONTROLLER_ST backend_controller;
bool pid_saved = false;
bool serial_started = false;
bool serial_stopped = false;

void calibrate_with_correction_table(ZOZO_SENSOR_ST *reading, int) { ZOZOPositionCorrect(reading); }

[[noreturn]] void fatal_shared_calloc()
{
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOTrackerInit): shared calloc failed\n");
    perror("ZOZOipcCalloc");
    ZOZOTerminate(1);
    abort();
}

void *shared_calloc(ZOZO_ST *zozo, unsigned count, unsigned size)
{
    void *p = ZOZOipcCalloc(zozo, count, size);
    if (!p)
        fatal_shared_calloc();
    return p;
}

// A count from a back end, the configuration or a peer, kept within the
// array it indexes.
template <typename Count> Count clamp_count(Count n, Count max)
{
    if constexpr (std::is_signed_v<Count>)
        if (n < 0)
            return 0;
    return n > max ? max : n;
}

unsigned sensor_count(const ZOZO_ST *zozo)
{
    return clamp_count(zozo->num_sensors, static_cast<unsigned>(ZOZO_MAX_SENSORS));
}

void on_sighup(int) { hangup_requested.store(true); }

void on_sigusr2(int sig)
{
    reset_requested.store(true);
    signal(sig, on_sigusr2);
}

// The pid file has a fixed name in a directory every user may write to, so
// whatever already sits at that name is not trusted: a symbolic link is not
// followed (another user could point it at any file of ours), and anything
// but a plain file with this one name (a device, a fifo, a hard link to some
// other file) is left alone. Only then is it emptied and written, with the mode
// every tool that reads it expects.
void ZOZOTrackerSavePID(ZOZO_ST *zozo)
{
    if (!zozo->trackerData->trackerClass->reset)
        return;
    int fd = open(kPidFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        perror(kPidFile);
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZOTrackerSavePID): %s is not a plain file with one name; "
                    "no pid file written\n",
                    kPidFile);
        close(fd);
        return;
    }
    char text[32];
    int length = snprintf(text, sizeof text, "%d\n", ZOZOProcessID());
    if (ftruncate(fd, 0) != 0 || write(fd, text, static_cast<size_t>(length)) != length)
        perror(kPidFile);
    fchmod(fd, 0666);
    close(fd);
}

// Acts on a reset that SIGUSR2 asked for.
void ZOZOTrackerDoReset(ZOZO_ST *zozo)
{
    if (!reset_requested.exchange(false))
        return;
    const ZOZOTrackerClass *tc = zozo->trackerData->trackerClass;
    if (tc->reset) {
        ZOZOFPrintf(stderr, "VURE tracking: Resetting tracker\n");
        tc->reset();
    } else {
        ZOZOFPrintf(stderr, "VURE tracking: No reset function available\n");
    }
}

void install_reset_handler()
{
    if (ZOZOOptionValue(ZOZO_TRACKER_SIGNALRESET))
        signal(SIGUSR2, on_sigusr2);
}

// Serial tracking: the master display thread runs the back end itself, one
// reading per frame, starting it on the first frame. Only the reset signal
// is caught here: SIGHUP keeps its default action and ends the program, as
// it does any program that has no tracker thread to stop.
void run_inline_reading(ZOZO_ST *zozo)
{
    if (!zozo->config->SerialTracking || serial_stopped)
        return;
    if (!serial_started) {
        serial_started = true;
        ZOZOTrackerInitializeDevice(zozo);
        zozo->trackerData->trackerID = static_cast<pthread_t>(ZOZOProcessID());
        install_reset_handler();
    }
    ZOZOTrackerDoReset(zozo);
    ZOZOTrackerGetNextReading(zozo);
}

void *ZOZOTrackerLoopThread(void *)
{
    ZOZOSetUniqueIndex(ZOZO_TRACKER_INDEX);
    ZOZOSetProcessType(ZOZO_TRACKER_PROCESS);
    ZOZOFPrintf(stderr, "VURE tracking started: PID=%d TID=%d\n", ZOZOProcessID(),
                static_cast<int>(ZOZOThreadID()));
    signal(SIGHUP, on_sighup);
    install_reset_handler();
    if (ZOZOConfig->TrackerType != ZOZO_SIMULATOR_TRACKER) {
        static char display_env[] = "DISPLAY=:0.0";
        putenv(display_env);
    }
    ZOZOTrackerInitializeDevice(ZOZOptr);
    while (!ZOZOQuitRequested() && !hangup_requested.load()) {
        ZOZOTrackerDoReset(ZOZOptr);
        ZOZOTrackerGetNextReading(ZOZOptr);
    }
    if (hangup_requested.load())
        ZOZOPrintf("ZOZOTrackerSigHUP \n");
    signal(SIGHUP, SIG_DFL);
    ZOZOTrackerQuit();
    return nullptr;
}

} // namespace

extern "C" {

const ZOZOTrackerClass *ZOZOGetTrackerClass(ZOZOID type)
{
    const ZOZOTrackerClass *c = kTrackerClasses;
    while (c->type != ZOZO_NULL && c->type != type)
        c++;
    if (c->type == ZOZO_NULL && type != ZOZO_NULL)
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOGetTrackerClass): Unsupported tracker type (%d)\n",
                    type);
    return c;
}

const ZOZOControllerClass *ZOZOGetControllerClass(ZOZOID type)
{
    const ZOZOControllerClass *c = kControllerClasses;
    while (c->type != ZOZO_NULL && c->type != type)
        c++;
    if (c->type == ZOZO_NULL && type != ZOZO_NULL)
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOGetControllerClass): Unsupported controller type (%d)\n",
                    type);
    return c;
}

int ZOZODefaultNumSensors(ZOZO_ST *) { return 2; }

void ZOZOTrackerInit(ZOZO_ST *zozo)
{
    ZOZO_CONFIG_ST *config = zozo->config;
    auto *td = static_cast<_ZOZOtrackerData *>(shared_calloc(zozo, 1, sizeof(_ZOZOtrackerData)));
    zozo->trackerData = td;
    td->trackerClass = ZOZOGetTrackerClass(config->TrackerType);
    td->controllerClass = ZOZOGetControllerClass(config->ControllerType);

    if (ZOZODistribMaster()) {
        int n = td->trackerClass->numSensors ? td->trackerClass->numSensors(zozo) : 2;
        if (n > ZOZO_MAX_SENSORS)
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZOTrackerInit): %d sensors reported, using the first %d\n",
                        n, ZOZO_MAX_SENSORS);
        zozo->num_sensors = static_cast<unsigned>(clamp_count(n, ZOZO_MAX_SENSORS));
    }

    td->trackerSensors = static_cast<ZOZO_SENSOR_ST *>(
        shared_calloc(zozo, ZOZO_MAX_SENSORS, sizeof(ZOZO_SENSOR_ST)));
    td->rawReadings = raw_readings;
    zozo->sensor = static_cast<ZOZO_SENSOR_ST **>(
        shared_calloc(zozo, ZOZO_MAX_SENSORS, sizeof(ZOZO_SENSOR_ST *)));
    auto *records = static_cast<ZOZO_SENSOR_ST *>(
        shared_calloc(zozo, ZOZO_MAX_SENSORS, sizeof(ZOZO_SENSOR_ST)));
    for (int i = 0; i < ZOZO_MAX_SENSORS; i++)
        zozo->sensor[i] = &records[i];
    ZOZOSensor1 = zozo->sensor[0];
    ZOZOSensor2 = zozo->sensor[1];
    td->trackerController =
        static_cast<ZOZO_CONTROLLER_ST *>(shared_calloc(zozo, 1, sizeof(ZOZO_CONTROLLER_ST)));
    td->lock = ZOZOipcNewLock();
    zozo->controller =
        static_cast<ZOZO_CONTROLLER_ST *>(shared_calloc(zozo, 1, sizeof(ZOZO_CONTROLLER_ST)));
    ZOZOController = zozo->controller;

    ZOZOTrackerInitSensors(zozo);
    ZOZOTrackerInitController(zozo);
    ZOZOTrackerInitTransforms(zozo);

    if (config->UseCalibration) {
        ZOZOInitCorrectionTable(config->CalibrationFile);
        td->calibrate = calibrate_with_correction_table;
    }
}

void ZOZOTrackerInitSensors(ZOZO_ST *zozo)
{
    ZOZO_CONFIG_ST *config = zozo->config;
    _ZOZOtrackerData *td = zozo->trackerData;
    unsigned n = sensor_count(zozo);
    for (unsigned i = 0; i < n; i++) {
        ZOZO_SENSOR_ST s{};
        s.x = config->DefaultTrackerPosition[0];
        s.y = config->DefaultTrackerPosition[1];
        s.z = config->DefaultTrackerPosition[2];
        // The configured default orientation is stored as elevation, azimuth, roll.
        s.elev = config->DefaultTrackerOrientation[0];
        s.azim = config->DefaultTrackerOrientation[1];
        s.roll = config->DefaultTrackerOrientation[2];
        s.frame = ZOZO_TRACKER_FRAME;
        td->trackerSensors[i] = s;
        *zozo->sensor[i] = s;
    }
}

void ZOZOTrackerInitController(ZOZO_ST *zozo)
{
    _ZOZOtrackerData *td = zozo->trackerData;
    const ZOZOControllerClass *cc = td->controllerClass;
    *td->trackerController = ZOZO_CONTROLLER_ST{};
    *zozo->controller = ZOZO_CONTROLLER_ST{};
    int buttons = cc->numButtons ? clamp_count(cc->numButtons(zozo), ZOZO_MAX_BUTTONS) : 0;
    int valuators = cc->numValuators ? clamp_count(cc->numValuators(zozo), ZOZO_MAX_VALUATORS) : 0;
    td->trackerController->num_buttons = zozo->controller->num_buttons = buttons;
    td->trackerController->num_valuators = zozo->controller->num_valuators = valuators;
    backend_controller = *td->trackerController;
}

void ZOZOTrackerInitTransforms(ZOZO_ST *zozo)
{
    ZOZO_CONFIG_ST *config = zozo->config;
    _ZOZOtrackerData *td = zozo->trackerData;
    td->unitScale = ZOZOConvertToZOZOUnits(1.0f, ZOZO_FEET);
    if (config->ZOZOScale != 0.0f)
        td->unitScale /= config->ZOZOScale;

    // room_from_transmitter = room_from_config(transmitter_from_tracker(p)):
    // p·ZOZORotation + ZOZOTranslation first, then the transmitter's pose.
    float transmitter[16], configured[16];
    ZOZOComputeTransform(&config->TransmitterOffset, &config->TransmitterRotationMatrix,
                         transmitter);
    ZOZOComputeTransform(&config->ZOZOTranslation, &config->ZOZORotation, configured);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += configured[4 * i + k] * transmitter[4 * k + j];
            td->room_from_transmitter[4 * i + j] = sum;
        }
    ZOZOComputeTransform(&config->HeadSensorOffset, &config->HeadSensorRotationMatrix,
                         td->head_from_sensor);
    ZOZOComputeTransform(&config->WandSensorOffset, &config->WandSensorRotationMatrix,
                         td->wand_from_sensor);
}

void ZOZOTrackerInitializeDevice(ZOZO_ST *zozo)
{
    _ZOZOtrackerData *td = zozo->trackerData;
    if (td->trackerClass->init)
        td->trackerClass->init(zozo);
    if (td->controllerClass->init)
        td->controllerClass->init(zozo);
}

void ZOZOTrackerGetNextReading(ZOZO_ST *zozo)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_TRACKER_BACKEND, "ZOZOTrackerGetNextReading");
    _ZOZOtrackerData *td = zozo->trackerData;
    ZOZO_CONFIG_ST *config = zozo->config;
    if (!pid_saved) {
        pid_saved = true;
        ZOZOTrackerSavePID(zozo);
    }
    unsigned n = sensor_count(zozo);
    if (td->trackerClass->getReading && td->trackerClass->getReading(zozo, td->rawReadings)) {
        ZOZO_SENSOR_ST local[ZOZO_MAX_SENSORS];
        memcpy(local, td->rawReadings, n * sizeof(ZOZO_SENSOR_ST));
        for (unsigned i = 0; i < n; i++) {
            if (!config->SensorActive[i])
                continue;
            if (td->calibrate)
                td->calibrate(&local[i], static_cast<int>(i));
            ZOZOTrackerScaleMeasure(&local[i], td->unitScale);
            ZOZOTransformSensor(&local[i], td->room_from_transmitter,
                                i == 0 ? td->head_from_sensor : td->wand_from_sensor);
            local[i].frame = ZOZO_TRACKER_FRAME;
        }
        ZOZOipcSetLock(zozo, td->lock);
        for (unsigned i = 0; i < n; i++)
            if (config->SensorActive[i])
                td->trackerSensors[i] = local[i];
        ZOZOipcUnsetLock(zozo, td->lock);
    }
    if (td->controllerClass->read) {
        td->controllerClass->read(zozo, &backend_controller);
        ZOZOipcSetLock(zozo, td->lock);
        for (int i = 0; i < ZOZO_MAX_BUTTONS; i++)
            if (backend_controller.button[i] && !td->trackerController->button[i])
                td->pressedSinceFrame |= 1u << i;
        *td->trackerController = backend_controller;
        ZOZOipcUnsetLock(zozo, td->lock);
    }
}

void ZOZOUpdateSensors(void)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_MASTER_DISPLAY, "ZOZOUpdateSensors");
    ZOZO_ST *zozo = ZOZOptr;
    if (!zozo || !zozo->trackerData)
        return;
    _ZOZOtrackerData *td = zozo->trackerData;
    run_inline_reading(zozo);
    unsigned n = sensor_count(zozo);
    if (!td->lock)
        return;
    ZOZO_CONTROLLER_ST *pub = zozo->controller;
    unsigned buttons = clamp_count(pub->num_buttons, static_cast<unsigned>(ZOZO_MAX_BUTTONS));
    unsigned valuators = clamp_count(pub->num_valuators, static_cast<unsigned>(ZOZO_MAX_VALUATORS));
    // The controller is copied under the lock too: the back end rewrites it
    // on every reading, from another thread.
    ZOZOipcSetLock(zozo, td->lock);
    for (unsigned i = 0; i < n; i++)
        *zozo->sensor[i] = td->trackerSensors[i];
    for (unsigned i = 0; i < buttons; i++)
        pub->button[i] = td->trackerController->button[i]
                             ? td->trackerController->button[i]
                             : static_cast<int32_t>(td->pressedSinceFrame >> i & 1u);
    td->pressedSinceFrame = 0;
    for (unsigned i = 0; i < valuators; i++)
        pub->valuator[i] = td->trackerController->valuator[i];
    ZOZOipcUnsetLock(zozo, td->lock);
}

void ZOZOTrackerStart(ZOZO_CONFIG_ST *config)
{
    if (!config->UseTracker || config->SerialTracking || !ZOZODistribMaster())
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ZOZOTrackerLoopThread, nullptr) != 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOTrackerStart): tracker CreateThread failed\n");
        ZOZOTerminate(1);
        return;
    }
    ZOZOptr->trackerData->trackerID = thread;
    if (config->TrackerType == ZOZO_BIRDS_TRACKER)
        ZOZOSleep(4.0f);
}

void ZOZOTrackerQuit(void)
{
    ZOZOFPrintf(stderr, "VURE tracker exiting (Process %d Thread %d)\n", ZOZOProcessID(),
                static_cast<int>(ZOZOThreadID()));
    // The back ends stop here, but the lock stays: the master display thread
    // may still be copying sensors under it in its last frames. ZOZOHalt
    // frees it once every thread has been joined.
    _ZOZOtrackerData *td = ZOZOptr ? ZOZOptr->trackerData : nullptr;
    if (td && td->trackerClass && td->trackerClass->exit)
        td->trackerClass->exit();
    if (td && td->controllerClass && td->controllerClass->exit)
        td->controllerClass->exit(ZOZOptr);
    if (ZOZOUniqueIndex() == ZOZO_TRACKER_INDEX)
        ZOZOTerminate(0);
    serial_stopped = true; // inline tracking: the display thread carries on without readings
}

void ZOZOTrackerCleanup(ZOZO_ST *zozo)
{
    if (!zozo || !zozo->trackerData)
        return;
    _ZOZOtrackerData *td = zozo->trackerData;
    if (td->trackerClass && td->trackerClass->exit)
        td->trackerClass->exit();
    if (td->controllerClass && td->controllerClass->exit)
        td->controllerClass->exit(zozo);
    int lock = td->lock;
    td->lock = 0;
    if (lock)
        ZOZOipcFreeLock(zozo, lock);
}

// Every runtime thread has been joined: the lock is given back whoever ran
// the back end, and the public records, in the arena about to go, are
// forgotten.
void ZOZOTrackerForget(ZOZO_ST *zozo)
{
    if (zozo && zozo->trackerData && zozo->trackerData->lock) {
        ZOZOipcFreeLock(zozo, zozo->trackerData->lock);
        zozo->trackerData->lock = 0;
    }
    ZOZOSensor1 = ZOZOSensor2 = nullptr;
    ZOZOController = nullptr;
}

void ZOZOSetCalibrationFunc(ZOZOCalibrationFunc func)
{
    if (!ZOZOptr || !ZOZOptr->trackerData) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZOSetCalibrationFunc called before VURE data has been "
                            "initialized\n");
        return;
    }
    ZOZOptr->trackerData->calibrate = func;
}

void ZOZOResetTracker(void) {}

void ZOZOGetTimestamp(ZOZO_TIMESTAMP_ST *stamp)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    stamp->sec = static_cast<uint32_t>(tv.tv_sec);
    stamp->usec = static_cast<uint32_t>(tv.tv_usec);
}

void ZOZODistribInitTracking(ZOZO_ST *zozo)
{
    // The master tells its sensor count; a slave takes it (checked: at most
    // the 32 records there are) and sets its sensors to the default pose.
    unsigned count = zozo->num_sensors;
    if (ZOZODistribExchangeSensorCount(&count)) {
        zozo->num_sensors = count;
        ZOZOTrackerInitSensors(zozo);
    }
}

void ZOZODistribGetTracking(ZOZO_SENSOR_ST *sensors, ZOZO_CONTROLLER_ST *controller)
{
    ZOZO_ST *zozo = ZOZOptr;
    _ZOZOtrackerData *td = zozo->trackerData;
    run_inline_reading(zozo);
    unsigned n = sensor_count(zozo);
    if (!td->lock)
        return;
    ZOZOipcSetLock(zozo, td->lock);
    memcpy(sensors, td->trackerSensors, n * sizeof(ZOZO_SENSOR_ST));
    *controller = *td->trackerController;
    for (int i = 0; i < ZOZO_MAX_BUTTONS; i++)
        if ((td->pressedSinceFrame >> i & 1u) && !controller->button[i])
            controller->button[i] = 1;
    td->pressedSinceFrame = 0;
    ZOZOipcUnsetLock(zozo, td->lock);
}

void ZOZODistribSaveTracking(ZOZO_SENSOR_ST *sensors, ZOZO_CONTROLLER_ST *controller)
{
    ZOZO_ST *zozo = ZOZOptr;
    unsigned n = sensor_count(zozo);
    // The published records are rewritten under the tracker's lock, as at
    // every node's own frame end: the application and network threads copy
    // them under it and must never see half of one frame and half of the next.
    _ZOZOtrackerData *td = zozo->trackerData;
    const bool locked = td && td->lock;
    if (locked)
        ZOZOipcSetLock(zozo, td->lock);
    for (unsigned i = 0; i < n; i++)
        *zozo->sensor[i] = sensors[i];
    *zozo->controller = *controller;
    if (locked)
        ZOZOipcUnsetLock(zozo, td->lock);
    // The window's events were read in this frame's intake phase, as on
    // every display thread: nothing to drain here.
}

} // extern "C"
