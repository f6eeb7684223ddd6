// What a simulator window draws after the application: the wands, the user's
// head, the room or desk outline, blackout volumes and the frame-rate line,
// all in tracker space.
#include <GL/gl.h>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "core/runtime.h"
#include "tracking/simdata.h"
#include "zozo_config.h"
#include "zozo_display.h"
#include "zozo_geometry.h"
#include "zozo_projection.h"
#include "zozo_tracking.h"

extern "C" {
void ZOZOSimDrawObjects(ZOZO_WALL_ID wall, ZOZOID eye);
void ZOZOSimDrawWand(ZOZO_SENSOR_ST *sensor, int first);
void ZOZOSimDrawUser(void);
void ZOZOSimDrawSphere(void);
void ZOZOSimDrawOutline(void);
void ZOZOSimDrawBlackout(ZOZOID eye);
void ZOZOSimBlackoutFrustum(ZOZO_WALL_ID wall, float ex, float ey, float ez, float origx,
                            float origy, float origz, float width, float height);
void ZOZOSimDrawTiming(void);
}

namespace {

// A small value type for the corner arithmetic below. It is passed by value and needs no
// constructor.
struct Vec3 {
    float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
Vec3 from(const float p[3]) { return {p[0], p[1], p[2]}; }
void vertex(Vec3 p) { glVertex3f(p.x, p.y, p.z); }

// A wall's left-eye corners, with the upper-right one completed.
struct WallCorners {
    Vec3 lowerleft, upperleft, upperright, lowerright;
};

// ZOZOConfig must be set, as it is indexed without a check. The missing corner is completed as a
// parallelogram: lowerleft (0,0,0), upperleft (0,8,0) and lowerright (10,0,0) give upperright
// (10,8,0).
WallCorners corners_of(ZOZO_WALL_ID wall)
{
    const ZOZO_PROJINFO_ST &p = ZOZOConfig->ProjectionData[wall][0];
    WallCorners c;
    c.lowerleft = from(p.lowerleft);
    c.upperleft = from(p.upperleft);
    c.lowerright = from(p.lowerright);
    c.upperright = c.upperleft - c.lowerleft + c.lowerright;
    return c;
}

// The outline's corners, computed on first use and kept for the run. Every
// display thread that draws a simulator channel asks for them, so the first
// use is made once for all of them.
struct Outline {
    WallCorners desk, front, back;
};

const Outline &outline_corners()
{
    // A function-local static is initialised once even when several threads reach it first
    // together. Later changes to the configuration are not seen.
    static const Outline outline{corners_of(ZOZO_SCREEN7_WALL), corners_of(ZOZO_FRONT_WALL),
                                 corners_of(ZOZO_BACK_WALL)};
    return outline;
}

float one_foot() { return ZOZOConvertToZOZOUnits(1.0f, ZOZO_FEET); }

} // namespace

extern "C" {

void ZOZOSimPostDraw(ZOZO_WALL_ID wall, ZOZOID eye)
{
    // Nothing is drawn or polled until ZOZOInitSimData has set ZOZOptr->sim.
    _ZOZOsimdata *sim = ZOZOptr ? ZOZOptr->sim : nullptr;
    if (!sim)
        return;
    // The markers show tracker space, whatever the application navigated to.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The modelview push and pop bracket the tracker-space matrix, so the application's modelview
    // is restored afterwards.
    ZOZOProjectionTrackerSpace(wall, eye);
    ZOZOSimDrawObjects(wall, eye);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // The timing line is drawn after the pop because it loads its own projection and modelview.
    if (ZOZOSimSetting(&sim->drawTiming))
        ZOZOSimDrawTiming();
    // Input is polled once per draw of each simulator channel, so it happens as often as frames
    // are drawn.
    ZOZOSimCheckInput(sim);
}

void ZOZOSimDrawObjects(ZOZO_WALL_ID wall, ZOZOID eye)
{
    _ZOZOsimdata *sim = ZOZOptr->sim;
    if (ZOZOSimSetting(&sim->drawWand)) {
        // Sensor 0 is never drawn as a wand. The loop covers sensors 1 to n-1, with the count
        // capped at ZOZO_MAX_SENSORS.
        unsigned n =
            ZOZOptr->num_sensors > ZOZO_MAX_SENSORS ? ZOZO_MAX_SENSORS : ZOZOptr->num_sensors;
        for (unsigned i = 1; i < n; i++)
            ZOZOSimDrawWand(ZOZOptr->sensor[i], i == 1);
    }
    // The head marker is drawn only in the outside view and only on the SIMULATOR and SIMULATOR2
    // walls.
    if (ZOZOSimSetting(&sim->drawUser) && ZOZOSimSetting(&sim->viewMode) == 2 &&
        (wall == ZOZO_SIMULATOR_WALL || wall == ZOZO_SIMULATOR2_WALL))
        ZOZOSimDrawUser();
    if (ZOZOSimSetting(&sim->drawOutline))
        ZOZOSimDrawOutline();
    if (ZOZOSimSetting(&sim->blackout))
        ZOZOSimDrawBlackout(eye);
}

void ZOZOSimDrawWand(ZOZO_SENSOR_ST *sensor, int first)
{
    float s = one_foot();
    glPushMatrix();
    ZOZOSensorTransform(sensor);
    glScalef(s, s, s);
    // The ten vertices form eight triangles: the four sides of a tapered box, 0.2 feet square at
    // the back (z = -0.25) and 0.1 feet at the front. The sides alternate bright and dark red, and
    // the ends are left open.
    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(1, 0, 0);
    glVertex3f(-0.1f, 0.1f, -0.25f);
    glVertex3f(-0.05f, 0.05f, 0.25f);
    glVertex3f(0.1f, 0.1f, -0.25f);
    glVertex3f(0.05f, 0.05f, 0.25f);
    glColor3f(0.3f, 0, 0);
    glVertex3f(0.1f, -0.1f, -0.25f);
    glVertex3f(0.05f, -0.05f, 0.25f);
    glColor3f(1, 0, 0);
    glVertex3f(-0.1f, -0.1f, -0.25f);
    glVertex3f(-0.05f, -0.05f, 0.25f);
    glColor3f(0.3f, 0, 0);
    glVertex3f(-0.1f, 0.1f, -0.25f);
    glVertex3f(-0.05f, 0.05f, 0.25f);
    glEnd();
    glPopMatrix();

    ZOZO_CONTROLLER_ST *controller = ZOZOptr->controller;
    // The joystick line is drawn only for the first wand and needs at least one valuator. A
    // missing second valuator counts as 0.
    if (first && controller && controller->num_valuators >= 1) {
        float v1 = controller->num_valuators >= 2 ? controller->valuator[1] : 0.0f;
        glColor3f(1, 1, 0);
        glPushMatrix();
        ZOZOSensorTransform(sensor);
        // Each unit of valuator tilts the line by 30 degrees: valuator[0] = 1 leans it 30 degrees
        // about the wand's z axis.
        glRotatef(-30.0f * controller->valuator[0], 0, 0, 1);
        glRotatef(-30.0f * v1, 1, 0, 0);
        glScalef(s, s, s);
        glBegin(GL_LINES);
        glVertex3f(0, 0, 0);
        glVertex3f(0, 0.2f, 0);
        glEnd();
        glPopMatrix();
    }
}

void ZOZOSimDrawUser(void)
{
    float s = one_foot();
    glPushMatrix();
    ZOZOHeadTransform();
    glScalef(s, s, s);
    // The combined scale is half a foot, so the unit sphere becomes a head half a foot in radius.
    glScalef(0.5f, 0.5f, 0.5f);
    glColor3f(1, 0, 0);
    ZOZOSimDrawSphere();
    glColor3f(0, 0, 0);
    // The eyes sit on the -z side of the head sphere, 0.9 of its radius forward. At scale 0.2 each
    // eye is 0.1 feet across.
    const float eyes[2][3] = {{0.25f, 0.25f, -0.9f}, {-0.25f, 0.25f, -0.9f}};
    for (const auto &e : eyes) {
        glPushMatrix();
        glTranslatef(e[0], e[1], e[2]);
        glScalef(0.2f, 0.2f, 0.2f);
        ZOZOSimDrawSphere();
        glPopMatrix();
    }
    glPopMatrix();
}

void ZOZOSimDrawSphere(void)
{
    // There are 7 latitude bands from pole to pole, each with 16 points around it.
    const int bands = 7, points = 16;
    const double pi = 3.141592653589793;
    double prev = -pi / 2; // the south pole
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 1; i <= bands; i++) {
        double lat = static_cast<double>(i) / bands * pi - pi / 2;
        for (int j = 0; j < points; j++) {
            // The longitude divides by points - 1, so j = 15 lands on 2π, the same place as j = 0,
            // and each band closes its seam.
            double lon = static_cast<double>(j) / (points - 1) * 2 * pi;
            float p0[3] = {static_cast<float>(std::cos(lon) * std::cos(prev)),
                           static_cast<float>(std::sin(prev)),
                           static_cast<float>(std::sin(lon) * std::cos(prev))};
            float p1[3] = {static_cast<float>(std::cos(lon) * std::cos(lat)),
                           static_cast<float>(std::sin(lat)),
                           static_cast<float>(std::sin(lon) * std::cos(lat))};
            // On a unit sphere the position is also the outward normal.
            glNormal3fv(p0);
            glVertex3fv(p0);
            glNormal3fv(p1);
            glVertex3fv(p1);
        }
        prev = lat;
    }
    glEnd();
}

void ZOZOSimDrawOutline(void)
{
    const Outline &o = outline_corners();
    glColor3f(1, 1, 1);
    glLineWidth(1.0f);
    // In desk view only the desk screen's rectangle is drawn; its five vertices close the loop
    // back at lowerleft.
    if (ZOZOSimSetting(&ZOZOptr->sim->viewWall) == ZOZO_SCREEN7_WALL) {
        glBegin(GL_LINE_STRIP);
        vertex(o.desk.lowerleft);
        vertex(o.desk.upperleft);
        vertex(o.desk.upperright);
        vertex(o.desk.lowerright);
        vertex(o.desk.lowerleft);
        glEnd();
        return;
    }
    Vec3 A = o.front.lowerright, B = o.front.upperright, C = o.front.upperleft,
         D = o.front.lowerleft;
    Vec3 E = o.back.lowerleft, F = o.back.upperleft, G = o.back.upperright, H = o.back.lowerright;
    glBegin(GL_LINE_STRIP);
    // The strip goes round the front wall and crosses to E at the back (A to E is the first edge
    // between walls). The three GL_LINES then supply the edges B-F, C-G and D-H.
    for (Vec3 p : {A, B, C, D, A, E, F, G, H, E})
        vertex(p);
    glEnd();
    glBegin(GL_LINES);
    vertex(B), vertex(F);
    vertex(C), vertex(G);
    vertex(D), vertex(H);
    glEnd();
}

void ZOZOSimDrawBlackout(ZOZOID eye)
{
    ZOZO_CONFIG_ST *c = ZOZOConfig;
    // The marked eye is ZOZOSensor1's position moved sideways along x by a tenth of the half
    // interocular distance, left or right by eye.
    float shift = ZOZOptr->disp->halfInterocular / 10.0f;
    Vec3 p = from(&ZOZOSensor1->x);
    p.x += (eye == ZOZO_LEFT_EYE) ? -shift : shift;
    if (ZOZOSimSetting(&ZOZOptr->sim->viewWall) == ZOZO_SCREEN7_WALL) {
        WallCorners d = outline_corners().desk;
        Vec3 left_mid = 0.5f * (d.lowerleft + d.upperleft);
        Vec3 right_mid = 0.5f * (d.lowerright + d.upperright);
        Vec3 q = 0.5f * (left_mid + right_mid);
        // The eye is moved away from the desk centre by half its offset: an eye at (0,2,2) with
        // the centre at (0,0,0) goes to (0,3,3).
        p = p + 0.5f * (p - q);
        ZOZOSimBlackoutFrustum(ZOZO_SCREEN7_WALL, p.x, p.y, p.z, c->OrigX, c->OrigY, c->OrigZ,
                               c->ZOZOWidth, c->ZOZOHeight);
        return;
    }
    // In room view the ceiling and the back wall are blacked out.
    ZOZOSimBlackoutFrustum(ZOZO_CEILING_WALL, p.x, p.y, p.z, c->OrigX, c->OrigY, c->OrigZ,
                           c->ZOZOWidth, c->ZOZOHeight);
    ZOZOSimBlackoutFrustum(ZOZO_BACK_WALL, p.x, p.y, p.z, c->OrigX, c->OrigY, c->OrigZ,
                           c->ZOZOWidth, c->ZOZOHeight);
}

void ZOZOSimBlackoutFrustum(ZOZO_WALL_ID wall, float ex, float ey, float ez, float origx,
                            float origy, float origz, float width, float height)
{
    // The room's extent is taken from its origin and size. Its depth along z uses the width, as
    // the room is treated as square in plan.
    float xmin = -origx, xmax = width - origx;
    float ymin = -origy, ymax = height - origy;
    float zmin = -origz, zmax = width - origz;
    Vec3 E{ex, ey, ez};
    Vec3 P[4];
    float d = 0.0f;
    bool cap = true;
    if (wall == ZOZO_CEILING_WALL) {
        P[0] = {xmax, ymax, zmin}, P[1] = {xmax, ymax, zmax}, P[2] = {xmin, ymax, zmax},
        P[3] = {xmin, ymax, zmin};
        d = ymax - ey;
    } else if (wall == ZOZO_BACK_WALL) {
        P[0] = {xmax, ymin, zmax}, P[1] = {xmax, ymax, zmax}, P[2] = {xmin, ymax, zmax},
        P[3] = {xmin, ymin, zmax};
        d = zmax - ez;
    } else if (wall == ZOZO_SCREEN7_WALL) {
        WallCorners c = outline_corners().desk;
        P[0] = c.lowerleft, P[1] = c.upperleft, P[2] = c.upperright, P[3] = c.lowerright;
        cap = false;
    } else {
        return;
    }
    glColor3f(0, 0, 0);
    glBegin(GL_TRIANGLE_STRIP);
    // The two strips give four triangles, (P0,E,P1), (E,P1,P2), (P2,E,P3) and (E,P3,P0): the sides
    // of the pyramid from the eye to the wall.
    vertex(P[0]), vertex(E), vertex(P[1]), vertex(P[2]);
    glEnd();
    glBegin(GL_TRIANGLE_STRIP);
    vertex(P[2]), vertex(E), vertex(P[3]), vertex(P[0]);
    glEnd();
    // An eye on the wall's plane has no room for a cap in front of it.
    if (!cap || d == 0.0f)
        return;
    // The cap cuts each ray from the eye to a corner at t = 2·near / d. With near 0.1 and d 5, t =
    // 0.04, so the cap sits 4% of the way to the wall.
    float t = 2.0f * ZOZONearTLS[ZOZOUniqueIndex()] / d;
    Vec3 Q[4];
    for (int i = 0; i < 4; i++)
        Q[i] = E + t * (P[i] - E);
    glBegin(GL_TRIANGLE_STRIP);
    // The order Q0, Q1, Q3, Q2 lets one strip of two triangles cover the quad.
    vertex(Q[0]), vertex(Q[1]), vertex(Q[3]), vertex(Q[2]);
    glEnd();
}

void ZOZOSimDrawTiming(void)
{
    int w = 0, h = 0;
    ZOZOGetWindowSize(&w, &h);
    // A zero height, such as a minimised window, would divide by zero in the aspect, so nothing is
    // drawn.
    if (h <= 0)
        return;
    // The text space spans -3 to 3 vertically and is widened by the aspect: 800x600 gives x from
    // -4 to 4, and (-2.8,-2.8) lands near the lower-left corner.
    double aspect = 3.0 * w / h;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-aspect, aspect, -3.0, 3.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // GL_ALWAYS keeps scene depth from hiding the text; LEQUAL is set again afterwards.
    glDepthFunc(GL_ALWAYS);
    glColor4ub(255, 255, 255, 255);
    glRasterPos2f(-2.8f, -2.8f);
    char text[128];
    // When either counter pointer is unset, the line shows 0.0 in its place.
    snprintf(text, sizeof(text), "%.1f frames/sec     Time: %.1f",
             ZOZOFramesPerSecond ? *ZOZOFramesPerSecond : 0.0f, ZOZOTime ? *ZOZOTime : 0.0f);
    ZOZODrawText(text);
    glPopMatrix();
    glDepthFunc(GL_LEQUAL);
}

} // extern "C"
