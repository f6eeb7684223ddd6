// What the record holds before any line is read, the simulator set of
// values, and the post-processing that completes the record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config/config.h"

namespace {

// Writes ones on the diagonal of the 3x3 elem array and zeros elsewhere, so a rotation set this
// way leaves every point unchanged.
void set_identity(ZOZO_ROTATIONMATRIX_ST *m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m->elem[r][c] = (r == c) ? 1.0f : 0.0f;
}

// Also marks the slot as a wall projection, the only type ZOZOConfigProcessProjectionData
// transforms; the three corners are copied element by element from the caller's arrays.
void set_corners(ZOZO_PROJINFO_ST *proj, const float ll[3], const float ul[3], const float lr[3])
{
    proj->type = ZOZO_WALL_PROJECTION;
    for (int i = 0; i < 3; ++i) {
        proj->lowerleft[i] = ll[i];
        proj->upperleft[i] = ul[i];
        proj->lowerright[i] = lr[i];
    }
}

// True for wall ids in either inclusive range, FRONT through SCREEN7 or SCREEN8 through SCREEN31;
// only these walls have their corners rotated and translated.
bool is_room_screen(int wall)
{
    return (wall >= ZOZO_FRONT_WALL && wall <= ZOZO_SCREEN7_WALL) ||
           (wall >= ZOZO_SCREEN8_WALL && wall <= ZOZO_SCREEN31_WALL);
}

void scale3(float v[3], float f)
{
    for (int i = 0; i < 3; ++i)
        v[i] *= f;
}

// Scales the three components of an offset in place by the same factor as every other length.
void scale_offset(ZOZO_OFFSET_ST *o, float f)
{
    o->dx *= f;
    o->dy *= f;
    o->dz *= f;
}

// The highest channel slot: a cluster uses base port + 0 .. base port + 35.
constexpr int kHighestChannelSlot = 35;

// Looks up the keyword for a transport id in ZOZODistributionNames, for use in the problem
// messages.
const char *transport_name(int transport)
{
    return ZOZODebugConfigKeyword(transport, ZOZODistributionNames);
}

// What makes the distribution settings unusable, or an empty string.
void distribution_problem(const ZOZO_CONFIG_ST *c, ZOZOID app, char *problem, size_t size)
{
    // An empty string means no problem. The checks run in a fixed order and only the first failure
    // is reported. The caller passes app as the effective app transport and calls this only when
    // at least one transport is set.
    problem[0] = '\0';
    // Distribution is none here but app is not, since the caller skips the case where both are
    // none.
    if (c->Distribution == ZOZO_NULL) {
        std::snprintf(problem, size,
                      "appdistribution %s needs a distribution transport as well (distribution "
                      "is none)",
                      transport_name(app));
        return;
    }
    // Distribution is checked before app, so if neither transport is available the message names
    // Distribution's.
    for (int transport : {static_cast<int>(c->Distribution), static_cast<int>(app)})
        if (transport != ZOZO_NULL &&
            !ZOZODistribTransportAvailable(static_cast<ZOZOID>(transport))) {
            std::snprintf(problem, size, "the %s transport is not available",
                          transport_name(transport));
            return;
        }
    // The node count must lie between 1 and ZOZO_MAX_DISTRIB_NODES before the id can be checked
    // against it.
    if (c->DistribNodes < 1 || c->DistribNodes > ZOZO_MAX_DISTRIB_NODES) {
        std::snprintf(problem, size, "distribnodes %d is outside 1 .. %d", c->DistribNodes,
                      ZOZO_MAX_DISTRIB_NODES);
        return;
    }
    // Ids are zero-based: with distribnodes 4, ids 0 through 3 are valid. Id 0 is the node that
    // later keeps the tracker in ZOZOConfigSetUndefinedValues.
    if (c->DistribID < 0 || c->DistribID >= c->DistribNodes) {
        std::snprintf(problem, size, "distribid %d is outside 0 .. %d", c->DistribID,
                      c->DistribNodes - 1);
        return;
    }
    struct Port {
        ZOZOID transport;
        const char *keyword;
        int port;
    };
    const Port ports[] = {{ZOZO_DIST_TCP, "distribtcpport", c->DistribTCPPort},
                          {ZOZO_DIST_UDP, "distribudpport", c->DistribUDPPort}};
    // Only the port of a transport in use is checked, whether that transport is Distribution or
    // app.
    for (const Port &p : ports) {
        if (c->Distribution != p.transport && app != p.transport)
            continue;
        // The base port must leave room for 35 higher slots. 65500 is the largest accepted, since
        // 65500 + 35 = 65535. 65501 would push the last channel slot past 65535.
        if (p.port < 1 || p.port > 65535 - kHighestChannelSlot) {
            std::snprintf(problem, size,
                          "%s %d leaves no room for the channel ports (base port 1 .. %d)",
                          p.keyword, p.port, 65535 - kHighestChannelSlot);
            return;
        }
    }
    // A zero key is accepted for a single node; it is rejected only when more than one node must
    // share the block.
    if ((c->Distribution == ZOZO_DIST_SCRAMNET || app == ZOZO_DIST_SCRAMNET) &&
        c->SimScramKey == 0 && c->DistribNodes > 1) {
        std::snprintf(problem, size,
                      "simscramkey 0 keeps the Scramnet block inside one process, so %d nodes "
                      "cannot share it; give every node the same simscramkey",
                      c->DistribNodes);
        return;
    }
}

} // namespace

extern "C" {

// Set once AppDistribution holds a real choice. While it is zero, ZOZOConfigCheckDistribution uses
// Distribution in its place, and ZOZOConfigSetUndefinedValues copies Distribution into
// AppDistribution.
int ZOZOConfigAppDistributionGiven = 0;

void ZOZOConfigSetDefaultSimControls(ZOZO_CONFIG_ST *config)
{
    // The table's size decides how much memcpy copies, so SimulatorControls must hold at least
    // ZOZO_NUM_SIM_CONTROLS entries, in this order.
    static const ZOZODevice controls[ZOZO_NUM_SIM_CONTROLS] = {
        ZOZO_HKEY, ZOZO_ZEROKEY, ZOZO_ONEKEY,    ZOZO_TWOKEY,   ZOZO_TKEY,       ZOZO_SKEY,
        ZOZO_WKEY, ZOZO_UKEY,    ZOZO_INSERTKEY, ZOZO_DELKEY,   ZOZO_PAD8,       ZOZO_PAD2,
        ZOZO_PAD4, ZOZO_PAD6,    ZOZO_PAD5,      ZOZO_PADMINUS, ZOZO_PADPLUSKEY, ZOZO_FKEY,
        ZOZO_LKEY, ZOZO_BKEY,    ZOZO_RKEY,      ZOZO_DKEY,     ZOZO_CKEY,
    };
    memcpy(config->SimulatorControls, controls, sizeof controls);
}

void ZOZOConfigSetDefaults(ZOZO_CONFIG_ST *config)
{
    // Zeroing the whole record first leaves every field not named below at zero: each pointer is
    // null and ZOZOTranslation is at the origin.
    memset(config, 0, sizeof *config);
    ZOZO_CONFIG_ST *c = config;

    // These sizes and origin match the corner table below: a 10 by 10 room with origin (5, 0, 5)
    // spans x and z from -5 to 5 and y from 0 to 10.
    c->ZOZOWidth = 10.0f;
    c->ZOZOHeight = 10.0f;
    c->OrigX = 5.0f;
    c->OrigY = 0.0f;
    c->OrigZ = 5.0f;
    c->ZOZOScale = 1.0f;
    set_identity(&c->ZOZORotation);
    c->Units = ZOZO_FEET;

    c->DisplayMode = ZOZO_MONO;
    c->StereoBuffer = 1;
    // Every wall and eye slot starts with the front wall of the default room: lower left (-5, 0,
    // -5), upper left (-5, 10, -5) and lower right (5, 0, -5).
    static const float ll[3] = {-5.0f, 0.0f, -5.0f}, ul[3] = {-5.0f, 10.0f, -5.0f},
                       lr[3] = {5.0f, 0.0f, -5.0f};
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall) {
        ZOZO_WINDOW_ST &geom = c->WallGeom[wall];
        geom.xoff = geom.yoff = 0;
        geom.xdim = geom.ydim = -1;
        geom.window = 0;
        // Each wall gets its own heap copy of an empty string, so ZOZOConfigFreeStrings can free
        // every display_env the same way.
        geom.display_env = strdup("");
        c->WallEyes[wall] = ZOZO_BOTH_EYES;
        for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot) {
            set_corners(&c->ProjectionData[wall][slot], ll, ul, lr);
            c->Viewport[wall][slot] = ZOZO_VIEWPORT_ST{-1, -1, -1, -1};
            c->Colormask[wall][slot] = ZOZO_COLORMASK_ALL;
        }
    }

    c->TrackerBaudRate = 14; // 19200 baud
    c->BirdsHemisphere = ZOZO_LOWER_HEMI;
    c->BirdsTransmitter = 1;
    c->BirdsSensorsCount = 2;
    c->BirdsSensors[0] = 2;
    c->BirdsSensors[1] = 3;
    c->DefaultTrackerPosition[1] = 5.0f;
    set_identity(&c->TransmitterRotationMatrix);
    set_identity(&c->HeadSensorRotationMatrix);
    set_identity(&c->WandSensorRotationMatrix);
    c->InterocularDistance = 0.2292f;
    c->TrackerDaemonKey = 9800;
    c->ControllerDaemonKey = 9801;
    // The range loop covers the whole SensorActive array, so every sensor starts active whatever
    // the array's size.
    for (int &active : c->SensorActive)
        active = 1;
    c->ControllerType = ZOZO_MOUSE_CONTROLLER;

    ZOZOConfigSetDefaultSimControls(c);
    c->SimulatorJoystickControl = ZOZO_SPACEKEY;
    c->SimulatorNumWands = 1;
    c->SimViewWidth = 10.0f;
    c->SimViewHeight = 7.5f;
    c->SimViewDistance = 2.0f;

    c->NetworkUpdateInterval = 1.0f;
    c->NetworkTTL = 4;
    c->NetworkMaxUsers = 32;
    c->NetworkAppPort = -1; // follows NetworkPort unless given
    // AppDistribution follows Distribution unless given; the flag stands for
    // "not yet defined", which no ZOZOID value can carry.
    ZOZOConfigAppDistributionGiven = 0;

    c->ScramnetMemSize = 0x20000;
    c->ScramnetRegSize = 16;
}

// Turns the record into one simulator window with a simulator tracker and controller, zero sensor
// offsets, identity orientations and no distribution. ZOZOConfigurationInit applies it only when
// no configuration file opened.
void ZOZOConfigSetSimulatorOptions(ZOZO_CONFIG_ST *config)
{
    ZOZO_CONFIG_ST *c = config;
    // Every display slot is first marked bogus, so only slot 0 counts, even if earlier lines
    // filled other slots.
    for (int i = 0; i < ZOZO_MAX_ACTIVE_WALLS; ++i)
        c->DisplayWall[i] = ZOZO_BOGUS_WALL;
    c->ActiveWalls = 1;
    c->DisplayWall[0] = ZOZO_SIMULATOR_WALL;
    c->WallGeom[ZOZO_SIMULATOR_WALL].window = 1;
    c->TrackerType = ZOZO_SIMULATOR_TRACKER;
    c->TransmitterOffset = ZOZO_OFFSET_ST{0.0f, 0.0f, 0.0f};
    c->HeadSensorOffset = ZOZO_OFFSET_ST{0.0f, 0.0f, 0.0f};
    c->WandSensorOffset = ZOZO_OFFSET_ST{0.0f, 0.0f, 0.0f};
    set_identity(&c->TransmitterRotationMatrix);
    set_identity(&c->HeadSensorRotationMatrix);
    set_identity(&c->WandSensorRotationMatrix);
    c->UseCalibration = 0;
    c->ControllerType = ZOZO_SIMULATOR_CONTROLLER;
    c->SerialTracking = 1;
    c->Distribution = ZOZO_NULL;
    c->AppDistribution = ZOZO_NULL;
    // Marking AppDistribution as given keeps ZOZOConfigSetUndefinedValues from copying a later
    // Distribution setting into it.
    ZOZOConfigAppDistributionGiven = 1;
}

// A record with no transport, or one that passes every check, is left untouched. Otherwise the
// node falls back to running alone.
void ZOZOConfigCheckDistribution(ZOZO_CONFIG_ST *config)
{
    ZOZO_CONFIG_ST *c = config;
    // The effective app transport is the given AppDistribution, or Distribution while none was
    // given.
    const ZOZOID app = ZOZOConfigAppDistributionGiven ? c->AppDistribution : c->Distribution;
    if (c->Distribution == ZOZO_NULL && app == ZOZO_NULL)
        return;
    // snprintf truncates a longer message to the 256-byte buffer.
    char problem[256];
    distribution_problem(c, app, problem, sizeof problem);
    if (!problem[0])
        return;
    // A node that cannot join a cluster says why and runs alone, with its
    // own tracker, instead of waiting for peers that can never come.
    ZOZOFPrintf(stderr,
                "VURE WARNING: configuration error in the distribution settings: %s; this node "
                "runs alone\n",
                problem);
    // Both transports are cleared and the flag is set, so ZOZOConfigSetUndefinedValues copies
    // nothing back. Id 0 lets this node keep its own tracker there.
    c->Distribution = ZOZO_NULL;
    c->AppDistribution = ZOZO_NULL;
    ZOZOConfigAppDistributionGiven = 1;
    c->DistribID = 0;
}

void ZOZOConfigSanityCheck(ZOZO_CONFIG_ST *config)
{
    // When Distribution is none, the id is forced to 0 even if only AppDistribution is set.
    ZOZOConfigCheckDistribution(config);
    if (config->Distribution == ZOZO_NULL)
        config->DistribID = 0;
}

// Derives values that depend on other fields, so it runs after every line and argument has been
// read, as in ZOZOConfigPostProcess.
void ZOZOConfigSetUndefinedValues(ZOZO_CONFIG_ST *config)
{
    ZOZO_CONFIG_ST *c = config;
    if (!ZOZOConfigAppDistributionGiven)
        c->AppDistribution = c->Distribution;
    if (c->NetworkAppPort == -1)
        c->NetworkAppPort = c->NetworkPort + (c->NetworkPort < 0x7fffffff);
    // A node uses the tracker only if a tracker or controller is configured and its id is 0. With
    // ids 0 through 3, nodes 1 to 3 get 0.
    if (c->TrackerType == ZOZO_NULL && c->ControllerType == ZOZO_NULL)
        c->UseTracker = 0;
    else
        c->UseTracker = (c->DistribID == 0);
}

// Rebuilds the corners of the six room walls, in both eye slots, from the room size and origin,
// overwriting whatever was read for them. Depth also uses the width, so the room is a W by H by W
// box.
void ZOZOConfigGetCanonicalProjections(ZOZO_CONFIG_ST *config)
{
    const float W = config->ZOZOWidth, H = config->ZOZOHeight;
    const float ox = config->OrigX, oy = config->OrigY, oz = config->OrigZ;
    // Coordinates are relative to the origin: width 10 with OrigX 5 gives x0 = -5 and x1 = 5.
    const float x0 = -ox, x1 = W - ox, y0 = -oy, y1 = H - oy, z0 = -oz, z1 = W - oz;
    struct Corners {
        ZOZO_WALL_ID wall;
        float ll[3], ul[3], lr[3];
    };
    const Corners room[] = {
        {ZOZO_FRONT_WALL, {x0, y0, z0}, {x0, y1, z0}, {x1, y0, z0}},
        {ZOZO_FLOOR_WALL, {x0, y0, z1}, {x0, y0, z0}, {x1, y0, z1}},
        {ZOZO_RIGHT_WALL, {x1, y0, z0}, {x1, y1, z0}, {x1, y0, z1}},
        {ZOZO_LEFT_WALL, {x0, y0, z1}, {x0, y1, z1}, {x0, y0, z0}},
        {ZOZO_CEILING_WALL, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z0}},
        {ZOZO_BACK_WALL, {x1, y0, z1}, {x1, y1, z1}, {x0, y0, z1}},
    };
    for (const Corners &w : room)
        for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot)
            set_corners(&config->ProjectionData[w.wall][slot], w.ll, w.ul, w.lr);
}

// Treats v as a row vector and sets it to v times ZOZORotation plus ZOZOTranslation, so column j
// of the matrix yields component j.
void ZOZOConfigTransformProjectionVertex(ZOZO_CONFIG_ST *config, float v[3])
{
    const float(*M)[3] = config->ZOZORotation.elem;
    const ZOZO_OFFSET_ST &T = config->ZOZOTranslation;
    // The inputs are copied first because v is overwritten one component at a time.
    const float x = v[0], y = v[1], z = v[2];
    v[0] = x * M[0][0] + y * M[1][0] + z * M[2][0] + T.dx;
    v[1] = x * M[0][1] + y * M[1][1] + z * M[2][1] + T.dy;
    v[2] = x * M[0][2] + y * M[1][2] + z * M[2][2] + T.dz;
}

// Builds the canonical corners, then rotates and translates the wall-projection slots of room
// screens. In ZOZOConfigPostProcess, ZOZOConfigAdjustUnits runs afterwards and scales these
// transformed corners.
void ZOZOConfigProcessProjectionData(ZOZO_CONFIG_ST *config)
{
    ZOZOConfigGetCanonicalProjections(config);
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall) {
        if (!is_room_screen(wall))
            continue;
        for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot) {
            ZOZO_PROJINFO_ST &proj = config->ProjectionData[wall][slot];
            // Slots filled by set_corners are wall projections; a slot of any other type keeps its
            // corners unchanged.
            if (proj.type != ZOZO_WALL_PROJECTION)
                continue;
            ZOZOConfigTransformProjectionVertex(config, proj.lowerleft);
            ZOZOConfigTransformProjectionVertex(config, proj.upperleft);
            ZOZOConfigTransformProjectionVertex(config, proj.lowerright);
        }
    }
}

// Lengths are held in feet and converted to Units, then divided by the scale. For example, meters
// with ZOZOScale 2 gives f = 0.3048 / 2 = 0.1524, so a width of 10 becomes 1.524.
void ZOZOConfigAdjustUnits(ZOZO_CONFIG_ST *config)
{
    ZOZO_CONFIG_ST *c = config;
    float f = 1.0f;
    switch (c->Units) {
    case ZOZO_METERS: f = 0.3048f; break;
    case ZOZO_INCHES: f = 12.0f; break;
    case ZOZO_CENTIMETERS: f = 30.48f; break;
    case ZOZO_MILLIMETERS: f = 304.8f; break;
    default: break;
    }
    // A zero scale is skipped rather than divided by, leaving only the unit factor.
    if (c->ZOZOScale != 0.0f)
        f /= c->ZOZOScale;
    scale_offset(&c->ZOZOTranslation, f);
    scale_offset(&c->TransmitterOffset, f);
    scale_offset(&c->WandSensorOffset, f);
    scale_offset(&c->HeadSensorOffset, f);
    c->InterocularDistance *= f;
    c->ZOZOWidth *= f;
    c->ZOZOHeight *= f;
    c->OrigX *= f;
    c->OrigY *= f;
    c->OrigZ *= f;
    // Every wall is scaled, not only room screens, so all corners end up in the same unit.
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall) {
        for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot) {
            ZOZO_PROJINFO_ST &proj = c->ProjectionData[wall][slot];
            scale3(proj.lowerleft, f);
            scale3(proj.upperleft, f);
            scale3(proj.lowerright, f);
        }
    }
    c->SimViewWidth *= f;
    c->SimViewHeight *= f;
    c->SimViewDistance *= f;
    scale3(c->DefaultTrackerPosition, f);
    // The per-thread near and far values are scaled as well, for every thread slot.
    for (int i = 0; i < ZOZO_MAX_THREADS; ++i) {
        ZOZONearTLS[i] *= f;
        ZOZOFarTLS[i] *= f;
    }
}

// Acts only in mono mode: each displayed wall set to both eyes draws the left eye only, and the
// stereo buffer is turned off. Other modes return untouched.
void ZOZOConfigCheckEyes(ZOZO_CONFIG_ST *config)
{
    if (config->DisplayMode != ZOZO_MONO)
        return;
    // Capped at ZOZO_MAX_ACTIVE_WALLS so DisplayWall is never read past its end; wall ids out of
    // range are skipped.
    int active = config->ActiveWalls;
    if (active > ZOZO_MAX_ACTIVE_WALLS)
        active = ZOZO_MAX_ACTIVE_WALLS;
    for (int i = 0; i < active; ++i) {
        int wall = config->DisplayWall[i];
        if (wall >= 0 && wall < ZOZO_NUM_WALL_IDS && config->WallEyes[wall] == ZOZO_BOTH_EYES)
            config->WallEyes[wall] = ZOZO_LEFT_EYE;
    }
    config->StereoBuffer = 0;
}

// Order matters. The distribution check settles DistribID and the transports before UseTracker and
// AppDistribution are derived. Corners are built and transformed before unit scaling.
void ZOZOConfigPostProcess(ZOZO_CONFIG_ST *config)
{
    ZOZOConfigSanityCheck(config);
    ZOZOConfigSetUndefinedValues(config);
    ZOZOConfigProcessProjectionData(config);
    ZOZOConfigAdjustUnits(config);
    ZOZOConfigCheckEyes(config);
}

void ZOZOConfigFreeStrings(ZOZO_CONFIG_ST *config)
{
    // Each pointer is freed and then nulled, so calling this twice frees nothing twice.
    auto release = [](char *&s) {
        free(s);
        s = nullptr;
    };
    // Covers each wall's display_env, which ZOZOConfigSetDefaults allocates, along with the
    // command and mask strings.
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall) {
        release(config->WallGeom[wall].display_env);
        release(config->InitCommand[wall]);
        release(config->ExitCommand[wall]);
        for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot)
            release(config->ViewportMask[wall][slot]);
    }
    for (char *&port : config->TrackerSerialPort)
        release(port);
    release(config->CalibrationFile);
    release(config->NetworkAddr);
    release(config->NetworkTCPServer);
    release(config->NetworkUDPHost);
    release(config->DistribTCPMaster);
    release(config->DistribUDPMaster);
    release(config->ScramnetDevice[0]);
    release(config->ScramnetDevice[1]);
}

} // extern "C"
