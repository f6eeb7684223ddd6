// The simulator tracker and controller: a head and up to 31 wands walked and
// turned with the keyboard and the mouse, in feet (the tracker core scales).
#include "tracking/simulator.h"

#include <cmath>
#include <cstring>

#include "core/runtime.h"
#include "tracking/simdata.h"
#include "tracking/tracker_data.h"
#include "zozo_config.h"
#include "zozo_geometry.h"

#include "zozo_display.h"

// The one simulator state that every function below reads and writes; the shown code takes no lock
// around it.
SimulatorState ZOZOSim;

namespace {

// Values of the simulator state's reinitRequest.
constexpr int kNoRequest = 0;
// A request for the room layout; the head and wands are reset without the desk plane.
constexpr int kReinitRoom = 1;
// A request for the desk layout; the reset wands are also pushed onto the desk plane.
constexpr int kReinitDesk = 2;

// While a re-initialisation asked for by another thread runs: the desk mode
// of the channel that asked, in place of this thread's own (-1: none).
thread_local int requested_desk_mode = -1;

// The thread-local override makes ZOZOSimDeskMode answer with the asking channel's mode while the
// reset runs, since wand initialisation consults it through ZOZOSimClampDesk; it is cleared
// afterwards so later readings follow this thread's own wall again.
void reinitialize(bool desk)
{
    requested_desk_mode = desk ? 1 : 0;
    ZOZOInitSimulatorTracking(ZOZOptr);
    requested_desk_mode = -1;
}

constexpr float kRadiansPerDegree = 0.01745329f;
constexpr float kHeadTurnDegrees = 4.0f;
constexpr float kHeadStepFeet = 0.2f;
constexpr float kWandFeetPerPixel = 0.02f;
constexpr float kWandDegreesPerPixel = 0.4f;

// currentWand is only set by the function keys, which keep it below numWands, and is saved and
// restored around the wand reset.
ZOZO_SENSOR_ST &current_wand() { return ZOZOSim.wand[ZOZOSim.currentWand]; }

bool down(ZOZODevice d) { return ZOZOgetbutton(d) != 0; }
bool alt_down() { return down(ZOZO_LEFTALTKEY) || down(ZOZO_RIGHTALTKEY); }
bool shift_down() { return down(ZOZO_LEFTSHIFTKEY) || down(ZOZO_RIGHTSHIFTKEY); }
bool ctrl_down() { return down(ZOZO_LEFTCTRLKEY) || down(ZOZO_RIGHTCTRLKEY); }

// The head's left and forward directions on the floor (x and z parts).
void floor_directions(float *lx, float *lz, float *fx, float *fz)
{
    const ZOZO_SENSOR_ST &h = ZOZOSim.head;
    // Angles are kept in degrees and turned into radians here. Worked case: with azimuth,
    // elevation and roll all 0, left is (-1, 0) and forward is (0, -1), that is -x and -z; at
    // azimuth 90 left becomes (0, 1) and forward (-1, 0).
    float a = h.azim * kRadiansPerDegree, e = h.elev * kRadiansPerDegree,
          r = h.roll * kRadiansPerDegree;
    float sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
    float sr = std::sin(r), cr = std::cos(r);
    *lx = -ca * cr - sa * se * sr;
    *lz = cr * sa - sr * se * ca;
    *fx = -sa * ce;
    *fz = -ca * ce;
}

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A NaN or infinite angle becomes 0 rather than looping forever; otherwise whole turns are
// removed, so 190 gives -170 and 540 gives 180, while exactly ±180 is left as it is.
float wrap180(float deg)
{
    if (!std::isfinite(deg))
        return 0.0f;
    while (deg < -180.0f)
        deg += 360.0f;
    while (deg > 180.0f)
        deg -= 360.0f;
    return deg;
}

// u is the size of one ZOZO unit in feet, so the configured room extents, measured from the
// origin, become feet bounds; elevation stops at straight up or down and azimuth wraps, but roll
// is not touched here.
void clamp_to_room(ZOZO_SENSOR_ST &s)
{
    ZOZO_CONFIG_ST *c = ZOZOConfig;
    float u = ZOZOConvertFromZOZOUnits(1.0f, ZOZO_FEET);
    s.x = clamp(s.x, -c->OrigX * u, (c->ZOZOWidth - c->OrigX) * u);
    s.y = clamp(s.y, -c->OrigY * u, (c->ZOZOHeight - c->OrigY) * u);
    s.z = clamp(s.z, -c->OrigZ * u, (c->ZOZOWidth - c->OrigZ) * u);
    s.elev = clamp(s.elev, -90.0f, 90.0f);
    s.azim = wrap180(s.azim);
}

// The plane's normal is unit length (ZOZOSimClampDesk normalises it), so dist is the signed
// distance; a point on the negative side moves along the normal back onto the plane. Example:
// plane y = 3 is (0, 1, 0, -3); y = 2 gives dist -1 and y becomes 3.
void push_onto_desk(ZOZO_SENSOR_ST &s)
{
    const float *p = ZOZOSim.deskPlane;
    float dist = p[0] * s.x + p[1] * s.y + p[2] * s.z + p[3];
    if (dist < 0.0f) {
        s.x -= dist * p[0];
        s.y -= dist * p[1];
        s.z -= dist * p[2];
    }
}

} // namespace

extern "C" {

// The head is sensor 0, so the count is wands plus one: a setting of 40 is cut to 31 and gives 32
// sensors, and a negative one gives 1.
int ZOZONumSimulatorSensors(ZOZO_ST *zozo)
{
    int n = zozo->config->SimulatorNumWands;
    if (n > kMaxSimWands) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR (ZOZONumSimulatorSensors): SimulatorNumWands too large (max is %d)\n",
            kMaxSimWands);
        n = kMaxSimWands;
    }
    if (n < 0)
        n = 0; // no wands: the head alone
    ZOZOSim.numWands = n;
    return n + 1;
}

int ZOZOInitSimulatorTracking(ZOZO_ST *)
{
    // The head comes first because every wand is placed relative to it.
    ZOZOSimInitializeHead();
    ZOZOSimInitializeWand();
    return 1;
}

int ZOZOGetSimulatorTracking(ZOZO_ST *zozo, ZOZO_SENSOR_ST *raw)
{
    if (!zozo->config->SerialTracking)
        ZOZOUSleep(20000); // about 50 readings a second; every speed is per reading
    // Pending resets run before input is applied, then moves, then clamps, so the copied readings
    // always lie inside the room and on the desk.
    ZOZOSimTakeReinitRequest(zozo->sim);
    ZOZOSimCheckHeadmoveDevices();
    ZOZOSimCheckWandmoveDevices();
    ZOZOSimClampHead();
    ZOZOSimClampWand();
    ZOZOSimClampDesk();
    if (down(ZOZO_HOMEKEY))
        ZOZOSimInitializeWand();
    if (down(ZOZO_PKEY)) {
        ZOZOSimInitializeHead();
        ZOZOSimInitializeWand();
    }
    ZOZOGetTimestamp(&ZOZOSim.head.timestamp);
    raw[0] = ZOZOSim.head;
    // Every wand gets the head's timestamp, so one reading carries one time; the second bound
    // keeps raw inside ZOZO_MAX_SENSORS.
    for (int i = 0; i < ZOZOSim.numWands && i + 1 < ZOZO_MAX_SENSORS; i++) {
        raw[1 + i] = ZOZOSim.wand[i];
        raw[1 + i].timestamp = ZOZOSim.head.timestamp;
    }
    return 1;
}

void ZOZOSimCheckHeadmoveDevices(void)
{
    void (*left)(int), (*up)(int);
    // Alt wins over Shift: Alt turns the head, Shift strafes and lifts, and no modifier strafes
    // and walks; the left and up arrows give +1, so both keys of a pair held together cancel.
    if (alt_down()) {
        left = ZOZOSimRotateHeadLR, up = ZOZOSimRotateHeadUD;
    } else if (shift_down()) {
        left = ZOZOSimMoveHeadLR, up = ZOZOSimMoveHeadUD;
    } else {
        left = ZOZOSimMoveHeadLR, up = ZOZOSimMoveHeadFB;
    }
    if (down(ZOZO_LEFTARROWKEY))
        left(1);
    if (down(ZOZO_RIGHTARROWKEY))
        left(-1);
    if (down(ZOZO_UPARROWKEY))
        up(1);
    if (down(ZOZO_DOWNARROWKEY))
        up(-1);
}

// Turning the head also swings the current wand around the head's vertical axis by the same 4
// degrees and turns its azimuth, so it keeps its place in front of the viewer.
void ZOZOSimRotateHeadLR(int d)
{
    ZOZO_SENSOR_ST &h = ZOZOSim.head, &w = current_wand();
    h.azim += kHeadTurnDegrees * d;
    w.azim += kHeadTurnDegrees * d;
    float dx = w.x - h.x, dz = w.z - h.z;
    float rho = std::sqrt(dx * dx + dz * dz);
    if (rho == 0.0f)
        return; // a wand on the head's vertical axis stays where it is
    // theta is measured so that x = -rho cos theta and z = rho sin theta; dz decides the
    // half-turn. Example: the wand 1 foot at -x gives theta 0, and a turn of +4 degrees moves it
    // to x - cos 4°, z + sin 4°.
    double theta = std::acos(clamp(-dx / rho, -1.0f, 1.0f));
    if (dz < 0.0f)
        theta = 6.283185307179586 - theta;
    theta += kHeadTurnDegrees * d * kRadiansPerDegree;
    w.x = h.x - rho * static_cast<float>(std::cos(theta));
    w.z = h.z + rho * static_cast<float>(std::sin(theta));
}

void ZOZOSimRotateHeadUD(int d) { ZOZOSim.head.elev += kHeadTurnDegrees * d; }

void ZOZOSimMoveHeadLR(int d)
{
    float lx, lz, fx, fz;
    floor_directions(&lx, &lz, &fx, &fz);
    float sx = kHeadStepFeet * d * lx, sz = kHeadStepFeet * d * lz;
    ZOZOSim.head.x += sx, ZOZOSim.head.z += sz;
    // Only the current wand is carried along with the head; the other wands stay where they are.
    current_wand().x += sx, current_wand().z += sz;
}

void ZOZOSimMoveHeadUD(int d)
{
    ZOZOSim.head.y += kHeadStepFeet * d;
    // Up and down is straight along y whatever the head's orientation.
    current_wand().y += kHeadStepFeet * d;
}

void ZOZOSimMoveHeadFB(int d)
{
    float lx, lz, fx, fz;
    floor_directions(&lx, &lz, &fx, &fz);
    float sx = kHeadStepFeet * d * fx, sz = kHeadStepFeet * d * fz;
    ZOZOSim.head.x += sx, ZOZOSim.head.z += sz;
    current_wand().x += sx, current_wand().z += sz;
}

void ZOZOSimCheckWandmoveDevices(void)
{
    if (down(ZOZO_F1KEY))
        ZOZOSim.currentWand = 0;
    const ZOZODevice select[] = {ZOZO_F2KEY, ZOZO_F3KEY, ZOZO_F4KEY,
                                 ZOZO_F5KEY, ZOZO_F6KEY, ZOZO_F7KEY};
    // F2 to F7 choose wands 1 to 6 only when that many exist; with several keys down the last one
    // wins.
    for (int i = 0; i < 6; i++)
        if (down(select[i]) && ZOZOSim.numWands > i + 1)
            ZOZOSim.currentWand = i + 1;

    int x = ZOZOgetvaluator(ZOZO_MOUSEX), y = ZOZOgetvaluator(ZOZO_MOUSEY);
    // The last mouse position is updated on every reading, moved or not, so pressing a modifier
    // later does not turn the travel made meanwhile into a jump.
    int dx = x - ZOZOSim.lastX, dy = y - ZOZOSim.lastY;
    ZOZOSim.lastX = x, ZOZOSim.lastY = y;
    // Ctrl wins over Shift, and Shift over Alt.
    if (ctrl_down())
        ZOZOSimMoveWandXZ(dx, dy);
    else if (shift_down())
        ZOZOSimMoveWandXY(dx, dy);
    else if (alt_down())
        ZOZOSimRotateWand(dx, dy);

    if (down(ZOZO_COMMAKEY))
        ZOZOSimRollWand(5.0f);
    if (down(ZOZO_PERIODKEY))
        ZOZOSimRollWand(-5.0f);
}

void ZOZOSimMoveWandXZ(int dx, int dy)
{
    float lx, lz, fx, fz;
    floor_directions(&lx, &lz, &fx, &fz);
    ZOZO_SENSOR_ST &w = current_wand();
    // 0.02 feet per pixel, so 50 pixels of travel move the wand one foot; sideways travel goes
    // against the head's left direction, vertical travel along its forward direction.
    w.x += -kWandFeetPerPixel * dx * lx + kWandFeetPerPixel * dy * fx;
    w.z += -kWandFeetPerPixel * dx * lz + kWandFeetPerPixel * dy * fz;
}

void ZOZOSimMoveWandXY(int dx, int dy)
{
    float lx, lz, fx, fz;
    floor_directions(&lx, &lz, &fx, &fz);
    ZOZO_SENSOR_ST &w = current_wand();
    w.x -= kWandFeetPerPixel * dx * lx;
    w.z -= kWandFeetPerPixel * dx * lz;
    w.y += kWandFeetPerPixel * dy;
}

void ZOZOSimRotateWand(int dx, int dy)
{
    // 0.4 degrees per pixel: 100 pixels to the right lower the azimuth by 40 degrees.
    current_wand().azim -= kWandDegreesPerPixel * dx;
    current_wand().elev += kWandDegreesPerPixel * dy;
}

void ZOZOSimRollWand(float degrees) { current_wand().roll += degrees; }

void ZOZOSimClampHead(void) { clamp_to_room(ZOZOSim.head); }

void ZOZOSimClampWand(void)
{
    ZOZO_SENSOR_ST &w = current_wand();
    clamp_to_room(w);
    // Only the wand's roll changes (the comma and period keys), so only it is wrapped.
    w.roll = wrap180(w.roll);
}

void ZOZOSimClampDesk(void)
{
    if (!ZOZOSimDeskMode())
        return;
    // The plane is built once, from the first projection of the screen7 wall: U runs up its left
    // edge, V from lower right to lower left, their cross product is the normal, and d puts the
    // lower-left corner on the plane; it is never rebuilt afterwards.
    if (!ZOZOSim.deskPlaneReady) {
        const ZOZO_PROJINFO_ST &p = ZOZOConfig->ProjectionData[ZOZO_SCREEN7_WALL][0];
        float U[3], V[3], n[3];
        for (int i = 0; i < 3; i++) {
            U[i] = p.upperleft[i] - p.lowerleft[i];
            V[i] = p.lowerleft[i] - p.lowerright[i];
        }
        n[0] = U[1] * V[2] - U[2] * V[1];
        n[1] = U[2] * V[0] - U[0] * V[2];
        n[2] = U[0] * V[1] - U[1] * V[0];
        ZOZONormalizeVector(n);
        float *plane = ZOZOSim.deskPlane;
        plane[0] = n[0], plane[1] = n[1], plane[2] = n[2];
        plane[3] = -(n[0] * p.lowerleft[0] + n[1] * p.lowerleft[1] + n[2] * p.lowerleft[2]);
        ZOZOSim.deskPlaneReady = true;
    }
    push_onto_desk(ZOZOSim.head);
    push_onto_desk(current_wand());
}

void ZOZOSimRequestReinit(_ZOZOsimdata *sim, int desk)
{
    // Only the thread that runs the back end touches the simulated sensors:
    // any other (a display thread drawing a simulator channel) leaves the
    // request for its next reading.
    if (ZOZOCallerMayAct(ZOZO_ROLE_TRACKER_BACKEND)) {
        reinitialize(desk != 0);
        return;
    }
    if (sim)
        __atomic_store_n(&sim->reinitRequest, desk ? kReinitDesk : kReinitRoom, __ATOMIC_RELEASE);
}

void ZOZOSimTakeReinitRequest(_ZOZOsimdata *sim)
{
    if (!sim)
        return;
    // Taking and clearing in one exchange means each request is acted on once even if another is
    // posted meanwhile.
    int request = __atomic_exchange_n(&sim->reinitRequest, kNoRequest, __ATOMIC_ACQ_REL);
    if (request != kNoRequest)
        reinitialize(request == kReinitDesk);
}

int ZOZOSimDeskMode(void)
{
    // A reset asked for by another channel uses that channel's mode before this thread's own wall
    // is considered.
    if (requested_desk_mode >= 0)
        return requested_desk_mode;
    // The screen7 wall is always in desk mode; a simulator wall is in desk mode only while it
    // shows the screen7 view; every other wall is not.
    int wall = ZOZOWallTLS[ZOZOUniqueIndex()];
    if (wall == ZOZO_SCREEN7_WALL)
        return 1;
    if (wall == ZOZO_SIMULATOR_WALL || wall == ZOZO_SIMULATOR1_WALL || wall == ZOZO_SIMULATOR2_WALL)
        return ZOZOptr && ZOZOptr->sim &&
               ZOZOSimSetting(&ZOZOptr->sim->viewWall) == ZOZO_SCREEN7_WALL;
    return 0;
}

void ZOZOSimInitializeHead(void)
{
    ZOZO_SENSOR_ST &h = ZOZOSim.head;
    h.x = 0.0f;
    // The head starts 6 units, times the configured scale, above the origin, looking along azimuth
    // 0 with no tilt.
    h.y = 6.0f * ZOZOConfig->ZOZOScale;
    h.z = 0.0f;
    h.azim = h.elev = h.roll = 0.0f;
}

void ZOZOSimInitializeWand(void)
{
    int saved = ZOZOSim.currentWand;
    float scale = ZOZOConfig->ZOZOScale;
    for (int i = 0; i < ZOZOSim.numWands; i++) {
        ZOZO_SENSOR_ST &w = ZOZOSim.wand[i];
        w.x = ZOZOSim.head.x;
        w.y = ZOZOSim.head.y - 1.5f * scale;
        // The offset, 1.5 down and 3 along -z, is not turned with the head's azimuth; the wand
        // only copies that azimuth.
        w.z = ZOZOSim.head.z - 3.0f * scale;
        w.azim = ZOZOSim.head.azim;
        w.elev = w.roll = 0.0f;
        // currentWand is pointed at each wand in turn so ZOZOSimClampDesk pushes that wand, then
        // the saved choice is restored.
        ZOZOSim.currentWand = i;
        ZOZOSimClampDesk();
    }
    ZOZOSim.currentWand = saved;
}

void ZOZOSimCheckMouseJoystick(ZOZO_CONTROLLER_ST *controller)
{
    int control = ZOZOConfig->SimulatorJoystickControl;
    // A joystick device outside the valid range, or not held, leaves the stick centred.
    if (control <= ZOZO_NULLDEVICE || control >= ZOZO_NUM_DEVICES ||
        !down(static_cast<ZOZODevice>(control))) {
        controller->valuator[0] = controller->valuator[1] = 0.0f;
        return;
    }
    int x, y, width, height;
    if (!ZOZOConfig->SerialTracking) {
        // The screen size is asked for once and cached; -1 marks it as not yet known.
        if (ZOZOSim.joystickWidth < 0) {
            ZOZOSim.joystickWidth = ZOZOGetScreenWidth();
            ZOZOSim.joystickHeight = ZOZOGetScreenHeight();
        }
        width = ZOZOSim.joystickWidth, height = ZOZOSim.joystickHeight;
        x = ZOZOgetvaluator(ZOZO_MOUSEX), y = ZOZOgetvaluator(ZOZO_MOUSEY);
    } else {
        int wx = 0, wy = 0;
        width = height = 0;
        ZOZOGetWindowGeometry(&wx, &wy, &width, &height);
        x = ZOZOgetvaluator(ZOZO_MOUSEWINX), y = ZOZOgetvaluator(ZOZO_MOUSEWINY);
    }
    // An extent that is not known yet gives a centred stick, not a division by 0.
    float v0 = width > 0 ? 2.0f * x / width - 1.0f : 0.0f;
    // Position maps linearly onto -1 to 1: x = 0 gives -1, half the width 0 and the full width 1,
    // clamped for a mouse outside the area.
    float v1 = height > 0 ? 2.0f * y / height - 1.0f : 0.0f;
    controller->valuator[0] = clamp(v0, -1.0f, 1.0f);
    controller->valuator[1] = clamp(v1, -1.0f, 1.0f);
}

void ZOZOReadSimulatorController(ZOZO_ST *, ZOZO_CONTROLLER_ST *controller)
{
    // The three mouse buttons fill slots 0 to 2, then the joystick fills both valuators.
    controller->button[0] = ZOZOgetbutton(ZOZO_LEFTMOUSE);
    controller->button[1] = ZOZOgetbutton(ZOZO_MIDDLEMOUSE);
    controller->button[2] = ZOZOgetbutton(ZOZO_RIGHTMOUSE);
    ZOZOSimCheckMouseJoystick(controller);
}

// These counts match the three buttons and two valuators that ZOZOReadSimulatorController fills.
int ZOZONumSimulatorButtons(ZOZO_ST *) { return 3; }
int ZOZONumSimulatorValuators(ZOZO_ST *) { return 2; }

} // extern "C"
