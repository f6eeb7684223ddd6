// Off-axis projections: for a fixed wall from the tracked eye, for a
// head-mounted screen from the head's pose, and for the desktop simulator's
// window. Everything that depends only on the configuration is worked out
// once by ZOZOInitProjections; each call is a few dot products.
#include <GL/gl.h>
#include <cmath>
#include <cstdio>

#include "core/runtime.h"
#include "tracking/simdata.h"
#include "zozo_config.h"
#include "zozo_geometry.h"
#include "zozo_projection.h"

namespace {

constexpr float kTiny = 1e-6f;
constexpr float kRightAngleTolerance = 0.01f; // |cos| between the screen's edges

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Edge from one corner to another, normalised unless it has no length;
// returns the length.
float edge(const float from[3], const float to[3], float axis[3])
{
    for (int i = 0; i < 3; i++)
        axis[i] = to[i] - from[i];
    float length = std::sqrt(dot(axis, axis));
    if (length > kTiny)
        for (int i = 0; i < 3; i++)
            axis[i] /= length;
    return length;
}

int eye_slot(ZOZOID eye) { return eye == ZOZO_LEFT_EYE ? 0 : 1; }

bool is_simulator_wall(int wall)
{
    return wall == ZOZO_SIMULATOR_WALL || wall == ZOZO_SIMULATOR1_WALL ||
           wall == ZOZO_SIMULATOR2_WALL;
}

bool is_tracked_wall(int wall)
{
    return wall >= 1 && wall < ZOZO_NUM_WALL_IDS && !is_simulator_wall(wall);
}

float near_plane() { return ZOZONearTLS[ZOZOUniqueIndex()]; }
float far_plane() { return ZOZOFarTLS[ZOZOUniqueIndex()]; }

void init_wall(_ZOZOwallproj &rec, const ZOZO_PROJINFO_ST &corners, int wall)
{
    rec.width = edge(corners.lowerleft, corners.lowerright, rec.xaxis);
    rec.height = edge(corners.lowerleft, corners.upperleft, rec.yaxis);
    if (std::fabs(dot(rec.xaxis, rec.yaxis)) > kRightAngleTolerance)
        ZOZOFPrintf(stderr,
                    "\nZOZO WARNING: Projection corners for %s do not define a rectangle!\n\n",
                    ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall)));
    cross(rec.xaxis, rec.yaxis, rec.normal);
    ZOZOGetScreenTransform(rec.xaxis, rec.yaxis, rec.normal, rec.screen);
}

void init_hmd(_ZOZOhmdproj &rec, const ZOZO_PROJINFO_ST &corners)
{
    float x[3], y[3], z[3];
    // A zero-length edge keeps its axis unnormalised instead of dividing by 0.
    float width = edge(corners.lowerleft, corners.lowerright, x);
    float height = edge(corners.lowerleft, corners.upperleft, y);
    if (std::fabs(dot(x, y)) > kRightAngleTolerance)
        ZOZOFPrintf(stderr, "\nZOZO WARNING: Projection corners do not define a rectangle!\n\n");
    cross(x, y, z);
    rec.distance = -dot(corners.lowerleft, z);
    rec.left = -dot(corners.lowerleft, x);
    rec.right = width - rec.left;
    rec.bottom = -dot(corners.lowerleft, y);
    rec.top = height - rec.bottom;
    ZOZOGetScreenTransform(x, y, z, rec.screen);
}

void set_frustum(float frustum[6], float left, float right, float bottom, float top)
{
    frustum[0] = left, frustum[1] = right, frustum[2] = bottom, frustum[3] = top;
    frustum[4] = near_plane();
    frustum[5] = far_plane();
}

// Head pose inverse: translate to the eye, then azimuth about y, elevation
// about x, roll about z.
void apply_inverse_pose(float matrix[16], const float position[3], const float orientation[3])
{
    ZOZOPreRotMatrix(matrix, -orientation[2], 'z');
    ZOZOPreRotMatrix(matrix, -orientation[0], 'x');
    ZOZOPreRotMatrix(matrix, -orientation[1], 'y');
    ZOZOPreTranslateMatrix(matrix, -position[0], -position[1], -position[2]);
}

bool wall_projection(const _ZOZOwallproj &rec, const ZOZO_PROJINFO_ST &corners, const float eye[3],
                     float frustum[6], float matrix[16])
{
    float d[3] = {eye[0] - corners.lowerleft[0], eye[1] - corners.lowerleft[1],
                  eye[2] - corners.lowerleft[2]};
    float dist = dot(d, rec.normal);
    if (dist > -kTiny && dist < kTiny)
        return false; // the eye lies in the screen's plane
    float ex = dot(d, rec.xaxis), ey = dot(d, rec.yaxis);
    float s = near_plane() / dist;
    set_frustum(frustum, -ex * s, (rec.width - ex) * s, -ey * s, (rec.height - ey) * s);
    for (int i = 0; i < 16; i++)
        matrix[i] = rec.screen[i];
    ZOZOPreTranslateMatrix(matrix, -eye[0], -eye[1], -eye[2]);
    return true;
}

bool hmd_projection(const _ZOZOhmdproj &rec, const float eye[3], const float orientation[3],
                    float frustum[6], float matrix[16])
{
    if (std::fabs(rec.distance) < kTiny)
        return false; // the screen passes through the eye
    float s = near_plane() / rec.distance;
    set_frustum(frustum, -rec.left * s, rec.right * s, -rec.bottom * s, rec.top * s);
    for (int i = 0; i < 16; i++)
        matrix[i] = rec.screen[i];
    apply_inverse_pose(matrix, eye, orientation);
    return true;
}

// Returns whether a projection was written; *borrowed is set when the view
// came from a wall's own projection (which already folded navigation in).
bool simulator_projection(int wall, ZOZOID eye, float position[3], float orientation[3],
                          float frustum[6], float matrix[16], bool *borrowed)
{
    float nearp = near_plane();
    float offset = 0.0f, scale = nearp;
    const ZOZO_CONFIG_ST *config = ZOZOConfig;
    float view_distance =
        config && config->SimViewDistance > kTiny ? config->SimViewDistance : 1.0f;
    if (ZOZOptr && ZOZOptr->disp) {
        float h = ZOZOptr->disp->halfInterocular;
        offset = eye == ZOZO_LEFT_EYE ? -h : h;
        scale = nearp / view_distance;
    }
    float view_height = config ? config->SimViewHeight : 1.0f;
    float view_width = config ? config->SimViewWidth : 1.0f;
    float hh = 0.5f * view_height, hw = 0.5f * view_width;
    if (ZOZOOptionValue(ZOZO_PROJ_USEWINDOW)) {
        int ww = 0, wh = 0;
        ZOZOGetWindowSize(&ww, &wh);
        int sw = ZOZOGetScreenWidth(), sh = ZOZOGetScreenHeight();
        if (sw > 0 && sh > 0) {
            hh = 0.5f * (wh * view_height / sh);
            hw = 0.5f * (ww * view_width / sw);
        }
    }
    ZOZOIdentityMatrix(matrix);

    _ZOZOsimdata *sim = ZOZOptr ? ZOZOptr->sim : nullptr;
    // Written by ZOZOSimSetOption and the simulator's keys in other threads:
    // one word, taken as it is now.
    int mode = sim ? __atomic_load_n(&sim->viewMode, __ATOMIC_RELAXED) : 1;
    if (wall == ZOZO_SIMULATOR1_WALL)
        mode = 1;
    else if (wall == ZOZO_SIMULATOR2_WALL)
        mode = 2;
    if (mode == 0) {
        int through = sim ? __atomic_load_n(&sim->viewWall, __ATOMIC_RELAXED) : ZOZO_FRONT_WALL;
        // Looking "through" a simulator wall would only come back here.
        if (is_tracked_wall(through)) {
            *borrowed = true;
            ZOZOGetProjection(static_cast<ZOZO_WALL_ID>(through), eye, frustum, matrix);
            return true;
        }
        mode = 1;
    }
    if (mode != 1 && mode != 2)
        return false;
    set_frustum(frustum, (-hw - offset) * scale, (hw - offset) * scale, -hh * scale, hh * scale);
    if (mode == 1) {
        ZOZOPreTranslateMatrix(matrix, -offset, 0.0f, 0.0f);
        apply_inverse_pose(matrix, position, orientation);
        return true;
    }
    float distance = sim ? sim->outsideDistance : ZOZOConvertToZOZOUnits(-10.0f, ZOZO_FEET);
    ZOZOPreTranslateMatrix(matrix, -offset, 0.0f, distance);
    if (sim) {
        float rotation[16]; // the keys may be turning it in another display thread
        ZOZOSimOutsideRotation(sim, rotation);
        ZOZOPreMultiplyMatrix(matrix, rotation);
    }
    ZOZOPreTranslateMatrix(matrix, 0.0f, ZOZOConvertToZOZOUnits(-5.0f, ZOZO_FEET), 0.0f);
    if (config)
        ZOZOPreTranslateMatrix(matrix, -config->ZOZOTranslation.dx, -config->ZOZOTranslation.dy,
                               -config->ZOZOTranslation.dz);
    return true;
}

} // namespace

// Set by ZOZOProjectionTrackerSpace for the one call it makes: that display
// thread's projection leaves navigation out, whatever the option says, while
// the other threads go on reading the option.
static thread_local bool tracker_space_only = false;

extern "C" {

void ZOZOInitProjections(void)
{
    if (!ZOZOptr || !ZOZOptr->disp || !ZOZOConfig)
        return;
    for (int wall = 1; wall < ZOZO_NUM_WALL_IDS; wall++) {
        if (is_simulator_wall(wall))
            continue;
        for (int slot = 0; slot < 2; slot++) {
            _ZOZOprojrec &rec = ZOZOptr->disp->projection[wall][slot];
            const ZOZO_PROJINFO_ST &corners = ZOZOConfig->ProjectionData[wall][slot];
            rec.type = corners.type;
            if (rec.type == ZOZO_WALL_PROJECTION)
                init_wall(rec.u.wall, corners, wall);
            else
                init_hmd(rec.u.hmd, corners);
        }
    }
}

void ZOZOGetProjectionForViewpoint(ZOZO_WALL_ID wall, ZOZOID eye, float position[3],
                                   float orientation[3], float frustum[6], float matrix[16])
{
    bool written = false, borrowed = false;
    int id = static_cast<int>(wall);
    if (is_tracked_wall(id)) {
        if (!ZOZOptr || !ZOZOptr->disp || !ZOZOConfig)
            return;
        int slot = eye_slot(eye);
        const _ZOZOprojrec &rec = ZOZOptr->disp->projection[id][slot];
        if (rec.type == ZOZO_WALL_PROJECTION)
            written = wall_projection(rec.u.wall, ZOZOConfig->ProjectionData[id][slot], position,
                                      frustum, matrix);
        else
            written = hmd_projection(rec.u.hmd, position, orientation, frustum, matrix);
    } else if (is_simulator_wall(id)) {
        written = simulator_projection(id, eye, position, orientation, frustum, matrix, &borrowed);
    } else {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOGetProjectionForViewpoint): No projection for wallid %d\n",
                    id);
        return;
    }
    if (written && !borrowed && ZOZOOptionValue(ZOZO_PROJ_INCLUDENAVIGATION) &&
        !tracker_space_only) { // ZOZO_PROJ_INCLUDENAVIGATION
        float navigation[16];
        ZOZONavGetMatrix(navigation);
        ZOZOPreMultiplyMatrix(matrix, navigation);
    }
}

void ZOZOGetProjection(ZOZO_WALL_ID wall, ZOZOID eye, float frustum[6], float matrix[16])
{
    float position[3] = {0, 0, 0}, orientation[3] = {0, 0, 0};
    ZOZOGetPosition(eye, position);
    ZOZOGetOrientation(eye, orientation);
    ZOZOGetProjectionForViewpoint(wall, eye, position, orientation, frustum, matrix);
}

void ZOZOProjection(ZOZO_WALL_ID wall, ZOZOID eye)
{
    // Marked unwritten so a call that computes nothing leaves OpenGL's
    // matrices as they were (the eye in the screen plane, an unknown wall).
    float frustum[6] = {0, 0, 0, 0, -1, -1}, matrix[16];
    ZOZOIdentityMatrix(matrix);
    ZOZOGetProjection(wall, eye, frustum, matrix);
    if (frustum[4] < 0)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(frustum[0], frustum[1], frustum[2], frustum[3], frustum[4], frustum[5]);
    glMatrixMode(GL_MODELVIEW);
    if (ZOZOOptionValue(ZOZO_PROJ_USEMODELVIEW)) {
        glLoadMatrixf(matrix);
    } else {
        glMatrixMode(GL_PROJECTION);
        glMultMatrixf(matrix);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
}

void ZOZOProjectionTrackerSpace(ZOZO_WALL_ID wall, ZOZOID eye)
{
    tracker_space_only = true;
    ZOZOProjection(wall, eye);
    tracker_space_only = false;
}

} // extern "C"
