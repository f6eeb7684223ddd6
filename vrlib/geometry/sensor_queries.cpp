// Where the head, the wand and the eyes are: positions, orientations and
// direction vectors of the published sensors, in the room's tracker frame or
// the navigated world frame; unit conversion; sensor and wall transforms.
#include <GL/gl.h>
#include <cmath>

#include "core/runtime.h"
#include "tracking/simdata.h"
#include "tracking/tracker_data.h"
#include "zozo_config.h"
#include "zozo_geometry.h"
#include "zozo_projection.h"
#include "zozo_tracking.h"

namespace {

// Degrees-to-radians and radians-to-degrees factors: sensor records hold their angles in degrees,
// while std::sin, std::cos and std::atan2 work in radians.
constexpr float kRadiansPerDegree = 0.01745329f;
constexpr float kDegreesPerRadian = 57.29578f;

// Direction of a sensor, by its offset from ZOZO_FRONT (front, back, left,
// right, up, down).
void direction(const ZOZO_SENSOR_ST *s, int which, float v[3])
{
    float a = s->azim * kRadiansPerDegree, e = s->elev * kRadiansPerDegree,
          r = s->roll * kRadiansPerDegree;
    float sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
    float sr = std::sin(r), cr = std::cos(r);
    float sign = (which % 2 == 0) ? 1.0f : -1.0f; // front, left, up; back, right, down
    // Pairs of indices share one axis formula: which / 2 picks front, left or up, and an odd index
    // negates it. For example, which 3 (right) is case 1 with sign -1, so right is always exactly
    // minus left.
    switch (which / 2) {
    // With azim, elev and roll all zero this gives (0, 0, -1): an unturned sensor faces down the
    // negative z axis.
    case 0: // front
        v[0] = sign * (-sa * ce), v[1] = sign * se, v[2] = sign * (-ca * ce);
        break;
    case 1: // left
        v[0] = sign * (-ca * cr - sa * se * sr), v[1] = sign * (-ce * sr),
        v[2] = sign * (sa * cr - ca * se * sr);
        break;
    default: // up
        v[0] = sign * (-sr * ca + sa * se * cr), v[1] = sign * (ce * cr),
        v[2] = sign * (sa * sr + ca * se * cr);
        break;
    }
}

// How many feet one unit is. Any unit not listed counts as feet, so an unknown unit converts as a
// factor of 1.
float feet_per_unit(ZOZOID unit)
{
    switch (unit) {
    case ZOZO_FEET: return 1.0f;
    case ZOZO_METERS: return 3.2808f;
    case ZOZO_INCHES: return 0.0833f;
    case ZOZO_CENTIMETERS: return 0.032808f;
    case ZOZO_MILLIMETERS: return 0.0032808f;
    default: return 1.0f;
    }
}

// How many of the unit make one foot, the inverse of feet_per_unit; unknown units again give 1.
float units_per_foot(ZOZOID unit)
{
    switch (unit) {
    case ZOZO_FEET: return 1.0f;
    case ZOZO_METERS: return 0.3048f;
    case ZOZO_INCHES: return 12.0f;
    case ZOZO_CENTIMETERS: return 30.48f;
    case ZOZO_MILLIMETERS: return 304.8f;
    default: return 1.0f;
    }
}

// A published sensor record as one frame's reading. The master display
// thread rewrites the records at frame end under the tracker's lock; display
// threads read them between those rewrites (the frame barrier orders them),
// every other thread (application, network) copies them under the same lock
// so that it never sees half of one frame and half of the next.
ZOZO_SENSOR_ST published(const ZOZO_SENSOR_ST *s)
{
    _ZOZOtrackerData *td = ZOZOptr ? ZOZOptr->trackerData : nullptr;
    // No lock is taken when there is no tracker data or lock yet, or when the caller is a display
    // thread, which reads the record as it stands.
    if (!td || !td->lock || ZOZOProcessType() == ZOZO_DISPLAY_PROCESS)
        return *s;
    ZOZOipcSetLock(ZOZOptr, td->lock);
    ZOZO_SENSOR_ST copy = *s;
    ZOZOipcUnsetLock(ZOZOptr, td->lock);
    return copy;
}

// The published controller, copied the same way.
ZOZO_CONTROLLER_ST published_controller(const ZOZO_CONTROLLER_ST *c)
{
    _ZOZOtrackerData *td = ZOZOptr ? ZOZOptr->trackerData : nullptr;
    if (!td || !td->lock || ZOZOProcessType() == ZOZO_DISPLAY_PROCESS)
        return *c;
    ZOZOipcSetLock(ZOZOptr, td->lock);
    ZOZO_CONTROLLER_ST copy = *c;
    ZOZOipcUnsetLock(ZOZOptr, td->lock);
    return copy;
}

ZOZOID configured_units() { return ZOZOConfig ? ZOZOConfig->Units : ZOZO_FEET; }

float half_interocular()
{
    return (ZOZOptr && ZOZOptr->disp) ? ZOZOptr->disp->halfInterocular : 0.0f;
}

// Each eye sits half the interocular distance from the head sensor, along the head's own left or
// right vector. For example, head at (0, 5, 0) with all angles zero and a half interocular of 0.1:
// the left vector is (-1, 0, 0), so the left eye is at (-0.1, 5, 0) and the right eye at (0.1, 5,
// 0).
void eye_position(ZOZOID eye, float p[3])
{
    if (!ZOZOSensor1) { // no tracker state yet: the room's origin
        p[0] = p[1] = p[2] = 0.0f;
        return;
    }
    ZOZO_SENSOR_ST head = published(ZOZOSensor1);
    float v[3];
    // Direction index 3 is right and 2 is left; any id other than the right eye is placed as the
    // left eye.
    direction(&head, eye == ZOZO_RIGHT_EYE ? 3 : 2, v);
    float h = half_interocular();
    p[0] = head.x + h * v[0];
    p[1] = head.y + h * v[1];
    p[2] = head.z + h * v[2];
}

void copy_position(const ZOZO_SENSOR_ST *record, float p[3])
{
    ZOZO_SENSOR_ST s = published(record);
    p[0] = s.x, p[1] = s.y, p[2] = s.z;
}

void copy_orientation(const ZOZO_SENSOR_ST *record, float o[3])
{
    ZOZO_SENSOR_ST s = published(record);
    // Stored as elev, azim, roll, the same order that ZOZOComputeAnglesFromVectors writes into
    // ori.
    o[0] = s.elev, o[1] = s.azim, o[2] = s.roll;
}

// Angles of a sensor after its axes went through a frame change.
void converted_orientation(const ZOZO_SENSOR_ST *s, void (*convert)(float *, float *), float o[3])
{
    // The right, up and back axes are taken from the sensor's angles, carried through the frame
    // change, then renormalised so the angle solver sees unit vectors whatever the conversion does
    // to their length.
    float right[3], up[3], back[3];
    direction(s, 3, right), direction(s, 4, up), direction(s, 1, back);
    convert(right, right), convert(up, up), convert(back, back);
    ZOZONormalizeVector(right), ZOZONormalizeVector(up), ZOZONormalizeVector(back);
    ZOZOComputeAnglesFromVectors(right, up, back, o);
}

// Same order as the inverse pose used for projections: translate, then azimuth about y, elevation
// about x and roll about z, so drawn geometry follows the sensor.
void sensor_transform(const ZOZO_SENSOR_ST *s)
{
    glTranslatef(s->x, s->y, s->z);
    glRotatef(s->azim, 0, 1, 0);
    glRotatef(s->elev, 1, 0, 0);
    glRotatef(s->roll, 0, 0, 1);
}

} // namespace

extern "C" {

void ZOZOGetController(ZOZO_CONTROLLER_ST *controller)
{
    if (!controller)
        return;
    *controller = ZOZOController ? published_controller(ZOZOController) : ZOZO_CONTROLLER_ST{};
}

void ZOZOGetFrontVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 0, v); }
void ZOZOGetBackVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 1, v); }
void ZOZOGetLeftVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 2, v); }
void ZOZOGetRightVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 3, v); }
void ZOZOGetUpVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 4, v); }
void ZOZOGetDownVector(float v[3], ZOZO_SENSOR_ST *s) { direction(s, 5, v); }

void ZOZONormalizeVector(float v[3])
{
    float q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // A zero vector has no direction; it stays zero rather than turning into NaNs.
    if (q == 0.0f || std::fabs(q - 1.0f) <= 1e-6f)
        return;
    // A vector already within 1e-6 of unit squared length is left untouched.
    float k = 1.0f / std::sqrt(q);
    v[0] *= k, v[1] *= k, v[2] *= k;
}

// Inverts direction(): elevation and azimuth come from the back vector, roll from the y components
// of right and up. With all angles zero, back is (0, 0, 1), right is (1, 0, 0) and up is (0, 1,
// 0), giving elevation atan2(0, 1) = 0, azimuth 0 and roll atan2(0, 1) = 0.
void ZOZOComputeAnglesFromVectors(float right[3], float up[3], float back[3], float ori[3])
{
    ori[0] =
        std::atan2(-back[1], std::sqrt(back[2] * back[2] + back[0] * back[0])) * kDegreesPerRadian;
    ori[1] = -std::atan2(-back[0], back[2]) * kDegreesPerRadian;
    ori[2] = std::atan2(right[1], up[1]) * kDegreesPerRadian;
}

void ZOZOGetPosition(ZOZOID id, float pos[3])
{
    // Without tracker state, and for an id not listed below, pos is left as the caller set it.
    if (!ZOZOSensor1)
        return;
    switch (id) {
    case ZOZO_HEAD: copy_position(ZOZOSensor1, pos); break;
    case ZOZO_WAND: copy_position(ZOZOSensor2, pos); break;
    case ZOZO_LEFT_EYE:
    case ZOZO_RIGHT_EYE: eye_position(id, pos); break;
    // The _NAV ids take the tracker-frame reading and carry it into the navigated world frame.
    case ZOZO_HEAD_NAV: copy_position(ZOZOSensor1, pos), ZOZONavConvertZOZOToWorld(pos, pos); break;
    case ZOZO_WAND_NAV: copy_position(ZOZOSensor2, pos), ZOZONavConvertZOZOToWorld(pos, pos); break;
    case ZOZO_LEFT_EYE_NAV:
        eye_position(ZOZO_LEFT_EYE, pos), ZOZONavConvertZOZOToWorld(pos, pos);
        break;
    case ZOZO_RIGHT_EYE_NAV:
        eye_position(ZOZO_RIGHT_EYE, pos), ZOZONavConvertZOZOToWorld(pos, pos);
        break;
    default: break;
    }
}

// The same rule as the eyes' positions above, one coordinate at a time.
void ZOZOGetEyePosition(ZOZOID eye, float *x, float *y, float *z)
{
    if (!ZOZOSensor1)
        return;
    float p[3];
    eye_position(eye == ZOZO_RIGHT_EYE ? ZOZO_RIGHT_EYE : ZOZO_LEFT_EYE, p);
    if (x)
        *x = p[0];
    if (y)
        *y = p[1];
    if (z)
        *z = p[2];
}

void ZOZOGetOrientation(ZOZOID id, float ori[3])
{
    if (!ZOZOSensor1)
        return;
    switch (id) {
    case ZOZO_HEAD:
    case ZOZO_LEFT_EYE:
    // Both eyes share the head sensor's orientation; only their positions differ.
    case ZOZO_RIGHT_EYE: copy_orientation(ZOZOSensor1, ori); break;
    case ZOZO_WAND: copy_orientation(ZOZOSensor2, ori); break;
    // The right, up and back vectors of one copy of the record: three
    // separate reads could straddle a frame end and mix two poses.
    case ZOZO_HEAD_NAV:
    case ZOZO_LEFT_EYE_NAV:
    case ZOZO_RIGHT_EYE_NAV: {
        ZOZO_SENSOR_ST head = published(ZOZOSensor1);
        converted_orientation(&head, ZOZONavConvertVectorZOZOToWorld, ori);
        break;
    }
    case ZOZO_WAND_NAV: {
        ZOZO_SENSOR_ST wand = published(ZOZOSensor2);
        converted_orientation(&wand, ZOZONavConvertVectorZOZOToWorld, ori);
        break;
    }
    default: break;
    }
}

void ZOZOGetVector(ZOZOID id, float vec[3])
{
    // Six ids per sensor, head first and then wand, in the order front, back, left, right, up,
    // down, which is why the remainder after % 6 is the direction index.
    if (id >= ZOZO_HEAD_FRONT && id <= ZOZO_WAND_DOWN) {
        if (!ZOZOSensor1)
            return;
        ZOZO_SENSOR_ST s = published(id <= ZOZO_HEAD_DOWN ? ZOZOSensor1 : ZOZOSensor2);
        // For example, the id four past ZOZO_HEAD_FRONT is index 4, the head's up vector; the id
        // nine past falls in the wand's block and gives index 3, its right vector.
        direction(&s, (id - ZOZO_HEAD_FRONT) % 6, vec);
        return;
    }
    if (id >= ZOZO_HEAD_FRONT_NAV && id <= ZOZO_WAND_DOWN_NAV) {
        if (!ZOZOSensor1)
            return;
        ZOZO_SENSOR_ST s = published(id <= ZOZO_HEAD_DOWN_NAV ? ZOZOSensor1 : ZOZOSensor2);
        direction(&s, (id - ZOZO_HEAD_FRONT_NAV) % 6, vec);
        ZOZONavConvertVectorZOZOToWorld(vec, vec);
        // Renormalised after the frame change so the result stays unit length.
        ZOZONormalizeVector(vec);
        return;
    }
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOGetVector): invalid id %d\n", id);
}

void ZOZOGetSensorPosition(ZOZO_SENSOR_ST *record, ZOZOID frame, float pos[3])
{
    ZOZO_SENSOR_ST copy = published(record);
    const ZOZO_SENSOR_ST *s = &copy;
    pos[0] = s->x, pos[1] = s->y, pos[2] = s->z;
    // A conversion is made only when the record's frame differs from the frame asked for; any
    // other combination returns the stored coordinates unchanged.
    if (s->frame == ZOZO_TRACKER_FRAME && frame == ZOZO_NAV_FRAME)
        ZOZONavConvertZOZOToWorld(pos, pos);
    else if (s->frame == ZOZO_NAV_FRAME && frame == ZOZO_TRACKER_FRAME)
        ZOZONavConvertWorldToZOZO(pos, pos);
}

void ZOZOGetSensorOrientation(ZOZO_SENSOR_ST *record, ZOZOID frame, float ori[3])
{
    ZOZO_SENSOR_ST copy = published(record);
    const ZOZO_SENSOR_ST *s = &copy;
    if (s->frame == ZOZO_TRACKER_FRAME && frame == ZOZO_NAV_FRAME)
        converted_orientation(s, ZOZONavConvertVectorZOZOToWorld, ori);
    else if (s->frame == ZOZO_NAV_FRAME && frame == ZOZO_TRACKER_FRAME)
        converted_orientation(s, ZOZONavConvertVectorWorldToZOZO, ori);
    else
        ori[0] = s->elev, ori[1] = s->azim, ori[2] = s->roll;
}

void ZOZOGetSensorVector(ZOZO_SENSOR_ST *record, ZOZOID id, float vec[3])
{
    ZOZO_SENSOR_ST copy = published(record);
    const ZOZO_SENSOR_ST *s = &copy;
    // ZOZO_FRONT to ZOZO_DOWN ask for tracker-frame directions, so only a record kept in the
    // navigation frame needs converting; the _NAV range is the mirror case.
    if (id >= ZOZO_FRONT && id <= ZOZO_DOWN) {
        direction(s, id - ZOZO_FRONT, vec);
        if (s->frame == ZOZO_NAV_FRAME) {
            ZOZONavConvertVectorWorldToZOZO(vec, vec);
            ZOZONormalizeVector(vec);
        }
        return;
    }
    if (id >= ZOZO_FRONT_NAV && id <= ZOZO_DOWN_NAV) {
        direction(s, id - ZOZO_FRONT_NAV, vec);
        if (s->frame == ZOZO_TRACKER_FRAME) {
            ZOZONavConvertVectorZOZOToWorld(vec, vec);
            ZOZONormalizeVector(vec);
        }
        return;
    }
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOGetSensorVector): invalid id %d\n", id);
}

float ZOZOConvertToZOZOUnits(float value, ZOZOID unit)
{
    // Value to feet, then feet to the configured unit. For example, 2 metres with the
    // configuration in feet gives 1 × (3.2808 × 2) = 6.5616.
    return units_per_foot(configured_units()) * (feet_per_unit(unit) * value);
}

float ZOZOConvertFromZOZOUnits(float value, ZOZOID unit)
{
    // The reverse: configured unit to feet, then feet to the requested unit. With the
    // configuration in feet, 6 feet asked for in inches gives 12 × 6 = 72.
    return units_per_foot(unit) * (feet_per_unit(configured_units()) * value);
}

int ZOZOInStereo(void) { return (ZOZOptr && ZOZOptr->disp) ? ZOZOptr->disp->stereo : 0; }

void ZOZOHeadTransform(void)
{
    if (ZOZOSensor1)
        sensor_transform(ZOZOSensor1);
}

void ZOZOWandTransform(void)
{
    if (ZOZOSensor2)
        sensor_transform(ZOZOSensor2);
}

void ZOZOSensorTransform(ZOZO_SENSOR_ST *s)
{
    // A sensor recorded in the navigation frame is first placed by the navigation transform, so it
    // lands in world coordinates.
    if (s->frame == ZOZO_NAV_FRAME)
        ZOZONavTransform();
    sensor_transform(s);
}

void ZOZOWallTransform(void)
{
    // The wall and eye being drawn come from this display thread's own slots, the same ones the
    // projection code reads the near and far planes from.
    int index = ZOZOUniqueIndex();
    int w = ZOZOWallTLS[index];
    ZOZOID eye = ZOZOEyeTLS[index];
    int slot = eye == ZOZO_LEFT_EYE ? 0 : 1;
    // Marked unwritten: with the eye in the wall's plane (or a view mode
    // without a projection) nothing is computed, and OpenGL's matrices are
    // left as they were rather than loaded from an unset frustum.
    float f[6] = {0, 0, 0, 0, -1, -1}, view[16];
    ZOZOGetProjection(static_cast<ZOZO_WALL_ID>(w), eye, f, view);
    // In the simulator's look-through mode the translation is taken from the wall being looked
    // through, because the frustum just computed was borrowed from that wall.
    if (w == ZOZO_SIMULATOR_WALL && ZOZOptr->sim && ZOZOSimSetting(&ZOZOptr->sim->viewMode) == 0)
        w = ZOZOSimSetting(&ZOZOptr->sim->viewWall);
    float t[3];
    // For walls and head-mounted screens, t is the screen's lower-left corner in the screen's own
    // axes as seen from the eye, so the modelview origin lands on that corner.
    if ((w >= ZOZO_FRONT_WALL && w <= ZOZO_SCREEN7_WALL) ||
        (w >= ZOZO_SCREEN8_WALL && w <= ZOZO_SCREEN31_WALL)) {
        const _ZOZOprojrec &rec = ZOZOptr->disp->projection[w][slot];
        if (rec.type == ZOZO_WALL_PROJECTION) {
            float e[3];
            eye_position(eye, e);
            const float *ll = ZOZOConfig->ProjectionData[w][slot].lowerleft;
            float d[3] = {e[0] - ll[0], e[1] - ll[1], e[2] - ll[2]};
            auto dot = [&d](const float *a) { return a[0] * d[0] + a[1] * d[1] + a[2] * d[2]; };
            t[0] = -dot(rec.u.wall.xaxis), t[1] = -dot(rec.u.wall.yaxis),
            t[2] = -dot(rec.u.wall.normal);
        } else {
            t[0] = -rec.u.hmd.left, t[1] = -rec.u.hmd.bottom, t[2] = -rec.u.hmd.distance;
        }
    } else if (w >= ZOZO_SIMULATOR_WALL && w <= ZOZO_SIMULATOR2_WALL) {
        float near_distance = ZOZONearTLS[index];
        // The frustum's left and bottom edges are scaled from the near plane out to the view
        // distance. For example, near 0.1 and view distance 2 give k = 20, so a left edge of -0.05
        // puts t[0] at -1 and t[2] at -2.
        float k = ZOZOConfig->SimViewDistance / near_distance;
        t[0] = f[0] * k, t[1] = f[2] * k, t[2] = -f[4] * k;
    } else {
        ZOZOFPrintf(stderr, "ERROR (ZOZOWallTransform): %s wall not supported\n",
                    ZOZOWallName(static_cast<ZOZO_WALL_ID>(w)));
        return;
    }
    if (f[4] < 0)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(f[0], f[1], f[2], f[3], f[4], f[5]);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The modelview holds only this translation, with no head pose or navigation, so drawing
    // happens in coordinates fixed to the screen.
    glTranslatef(t[0], t[1], t[2]);
}

} // extern "C"
