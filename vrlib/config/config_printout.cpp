// The configuration printouts: what the runtime understood, on standard error.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "config/config.h"

namespace {

constexpr size_t kValueColumn = 36; // dots run up to here; a blank, then the value
// Printed above and below both printouts.
const char kRule[] = "****************************************************************\n";

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A first vsnprintf pass on a copy of the arguments measures the length, since that pass uses up
// the list. The text is then written into a string of exactly that length. A failed or empty
// format returns an empty string.
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&out[0], out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

// Pads with dots so each value starts one column past kValueColumn. For example, label "Network"
// makes " Network " of 9 characters, 27 dots bring it to 36, then a blank and the value follow.
void field(const char *label, const std::string &value)
{
    std::string line = std::string(" ") + label + " ";
    // Labels of 32 or more characters get exactly three dots, so their values start further right.
    line.append(line.size() + 3 <= kValueColumn ? kValueColumn - line.size() : 3, '.');
    line += ' ';
    ZOZOFPrintf(stderr, "%s%s\n", line.c_str(), value.c_str());
}

// A null string prints as "(none)".
const char *str(const char *s) { return s ? s : "(none)"; }
const char *yn(int flag) { return ZOZODebugConfigBoolean(flag); }

// Prints up to four significant digits followed by the keyword for Units; 1.524 prints as "1.524".
std::string length(float value, const ZOZO_CONFIG_ST *c)
{
    return format("%.4g %s", value, ZOZODebugConfigKeyword(c->Units, ZOZOUnitNames));
}

std::string vector3(float x, float y, float z, const ZOZO_CONFIG_ST *c)
{
    return format("%.3f, %.3f, %.3f %s", x, y, z, ZOZODebugConfigKeyword(c->Units, ZOZOUnitNames));
}

// The first row goes through field. The other two rows are indented by kValueColumn + 1 blanks so
// they line up under the first row's values.
void matrix(const char *label, const ZOZO_ROTATIONMATRIX_ST &m)
{
    field(label, format("%.3f,%.3f,%.3f", m.elem[0][0], m.elem[0][1], m.elem[0][2]));
    std::string indent(kValueColumn + 1, ' ');
    for (int r = 1; r < 3; ++r)
        ZOZOFPrintf(stderr, "%s%.3f,%.3f,%.3f\n", indent.c_str(), m.elem[r][0], m.elem[r][1],
                    m.elem[r][2]);
}

// Clamps ActiveWalls to 0 .. ZOZO_MAX_ACTIVE_WALLS, so negative or oversized counts never index
// past DisplayWall.
int active_wall_count(const ZOZO_CONFIG_ST *c)
{
    if (c->ActiveWalls < 0)
        return 0;
    return c->ActiveWalls > ZOZO_MAX_ACTIVE_WALLS ? ZOZO_MAX_ACTIVE_WALLS : c->ActiveWalls;
}

// Guards every array lookup by wall id in the printouts.
bool valid_wall(int wall) { return wall >= 0 && wall < ZOZO_NUM_WALL_IDS; }

// The eye slots a wall draws: left only, right only, or both.
void eye_slots(ZOZOID eyes, int *first, int *end)
{
    *first = (eyes == ZOZO_RIGHT_EYE) ? 1 : 0;
    *end = (eyes == ZOZO_LEFT_EYE) ? 1 : 2;
}

// A tab, the wall name, geometry as widthxheight+x+y, the display string in quotes (empty when
// null) and the eye keyword. xdim 640, ydim 480 and zero offsets print [640x480+0+0].
std::string wall_line(const ZOZO_CONFIG_ST *c, int wall)
{
    const ZOZO_WINDOW_ST &g = c->WallGeom[wall];
    return format("\t%s [%dx%d+%d+%d] \"%s\" %s eye(s)",
                  ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall)), g.xdim, g.ydim, g.xoff, g.yoff,
                  g.display_env ? g.display_env : "",
                  ZOZODebugConfigKeyword(c->WallEyes[wall], ZOZOEyeNames));
}

// Only the slots the wall draws are printed: slot 0 for a left-eye wall, slot 1 for a right-eye
// wall, both otherwise.
void print_wall_full(const ZOZO_CONFIG_ST *c, int wall)
{
    int first, end;
    eye_slots(c->WallEyes[wall], &first, &end);
    std::string line = wall_line(c, wall) + " viewport:";
    for (int s = first; s < end; ++s) {
        const ZOZO_VIEWPORT_ST &v = c->Viewport[wall][s];
        // Each viewport prints as x0,x1;y0,y1.
        line += format(" %d,%d;%d,%d", v.x0, v.x1, v.y0, v.y1);
    }
    bool masks = false;
    // The masks section appears only if some drawn slot has a mask; a slot without one then shows
    // "(none)".
    for (int s = first; s < end; ++s)
        masks = masks || c->ViewportMask[wall][s];
    if (masks) {
        line += " masks:";
        for (int s = first; s < end; ++s)
            line += format(" %s", str(c->ViewportMask[wall][s]));
    }
    line += ", corners: ";
    for (int s = first; s < end; ++s) {
        const ZOZO_PROJINFO_ST &p = c->ProjectionData[wall][s];
        if (s != first)
            line += " ";
        line += format("(%.2f,%.2f,%.2f) (%.2f,%.2f,%.2f) (%.2f,%.2f,%.2f)", p.lowerleft[0],
                       p.lowerleft[1], p.lowerleft[2], p.upperleft[0], p.upperleft[1],
                       p.upperleft[2], p.lowerright[0], p.lowerright[1], p.lowerright[2]);
    }
    ZOZOFPrintf(stderr, "%s\n", line.c_str());
}

// Called only when UseTracker is set.
void print_tracking(const ZOZO_CONFIG_ST *c)
{
    field("Serialized tracking", yn(c->SerialTracking));
    const int type = c->TrackerType;
    if (type != ZOZO_NULL) {
        field("Tracker type", ZOZODebugConfigKeyword(type, ZOZOTrackerNames));
        std::string ports;
        // The list stops at the first null port, so ports after a gap are not shown.
        for (const char *port : c->TrackerSerialPort) {
            if (!port)
                break;
            ports += ports.empty() ? port : std::string(" ") + port;
        }
        field("Tracker serial ports", ports.empty() ? "(none)" : ports);
        // The baud rate is shown only for tracker types outside this list.
        if (type != ZOZO_DAEMON_TRACKER && type != ZOZO_SIMULATOR_TRACKER &&
            type != ZOZO_SCRAMNET_TRACKER && type != ZOZO_SPACEBALL_TRACKER &&
            type != ZOZO_MOUSE_TRACKER)
            field("Tracker Baud Rate", ZOZODebugConfigKeyword(c->TrackerBaudRate, ZOZOBaudNames));
        if (type == ZOZO_BIRDS_TRACKER) {
            field("Sync birds", ZOZODebugConfigKeyword(c->SyncBirds, ZOZOBirdSyncNames));
            field("Filter birds", yn(c->FilterBirds));
            field("Filter birds parameter", format("%d", c->FilterBirdsParameter));
            field("Birds Hemisphere",
                  ZOZODebugConfigKeyword(c->BirdsHemisphere, ZOZOHemisphereNames));
            field("Birds Transmitter", format("%d", c->BirdsTransmitter));
            std::string sensors;
            int count = c->BirdsSensorsCount;
            // Clamped so BirdsSensors is never read past ZOZO_MAX_BIRDS_SENSORS; the defaults
            // print "2 3".
            if (count > ZOZO_MAX_BIRDS_SENSORS)
                count = ZOZO_MAX_BIRDS_SENSORS;
            for (int i = 0; i < count; ++i)
                sensors += format(i ? " %d" : "%d", c->BirdsSensors[i]);
            field("Birds Sensors", sensors);
        }
        if (type == ZOZO_DAEMON_TRACKER)
            field("Tracker Daemon Key", format("%d", c->TrackerDaemonKey));
        if (type == ZOZO_SIMULATOR_TRACKER)
            field("Number of simulator wands", format("%d", c->SimulatorNumWands));
    }
    field("Use calibration", yn(c->UseCalibration));
    if (c->UseCalibration)
        field("Calibration file", str(c->CalibrationFile));
    const ZOZO_OFFSET_ST &t = c->TransmitterOffset, &w = c->WandSensorOffset,
                         &h = c->HeadSensorOffset;
    field("Transmitter offset", vector3(t.dx, t.dy, t.dz, c));
    matrix("Transmitter orientation matrix", c->TransmitterRotationMatrix);
    field("Wand sensor offset", vector3(w.dx, w.dy, w.dz, c));
    matrix("Wand sensor orientation matrix", c->WandSensorRotationMatrix);
    field("Head sensor offset", vector3(h.dx, h.dy, h.dz, c));
    matrix("Head sensor orientation matrix", c->HeadSensorRotationMatrix);
    // Lists active sensor indices separated by blanks; with the defaults, every index from 0 to
    // ZOZO_MAX_SENSORS - 1 appears.
    std::string active;
    for (int i = 0; i < ZOZO_MAX_SENSORS; ++i)
        if (c->SensorActive[i])
            active += format(active.empty() ? "%d" : " %d", i);
    field("Active sensors", active.empty() ? "(none)" : active);
}

// With network none, only the keyword prints. Otherwise the common fields follow, plus the TCP
// server or UDP host for that transport only.
void print_network(const ZOZO_CONFIG_ST *c)
{
    field("Network", ZOZODebugConfigKeyword(c->Network, ZOZONetworkNames));
    if (c->Network == ZOZO_NULL)
        return;
    field("Network port", format("%d", c->NetworkPort));
    field("Network application port", format("%d", c->NetworkAppPort));
    field("Network address", str(c->NetworkAddr));
    field("Network update interval", format("%.3f seconds", c->NetworkUpdateInterval));
    field("Network TTL", format("%d", c->NetworkTTL));
    field("Network max users", format("%d", c->NetworkMaxUsers));
    field("Network CPU hog", yn(c->NetworkCPUHog));
    if (c->Network == ZOZO_NET_TCP)
        field("Network TCP server", str(c->NetworkTCPServer));
    if (c->Network == ZOZO_NET_UDP)
        field("Network UDP host", str(c->NetworkUDPHost));
}

// The details appear when either transport is set; the TCP and UDP sections appear for whichever
// of the two uses them.
void print_distribution(const ZOZO_CONFIG_ST *c)
{
    field("Distribution", ZOZODebugConfigKeyword(c->Distribution, ZOZODistributionNames));
    field("App Distribution", ZOZODebugConfigKeyword(c->AppDistribution, ZOZODistributionNames));
    if (c->Distribution == ZOZO_NULL && c->AppDistribution == ZOZO_NULL)
        return;
    field("# of nodes", format("%d", c->DistribNodes));
    field("Distributed ID", format("%d", c->DistribID));
    field("Distribution CPU hog", yn(c->DistribCPUHog));
    if (c->Distribution == ZOZO_DIST_TCP || c->AppDistribution == ZOZO_DIST_TCP) {
        field("Distribution TCP master", str(c->DistribTCPMaster));
        field("Distribution TCP port", format("%d", c->DistribTCPPort));
    }
    if (c->Distribution == ZOZO_DIST_UDP || c->AppDistribution == ZOZO_DIST_UDP) {
        field("Distribution UDP master", str(c->DistribUDPMaster));
        field("Distribution UDP port", format("%d", c->DistribUDPPort));
    }
}

} // namespace

extern "C" {

// Does nothing for a null record. The tracker and controller lines appear only when DistribID is
// 0.
void ZOZOPrintConfigurationBrief(ZOZO_CONFIG_ST *config)
{
    const ZOZO_CONFIG_ST *c = config;
    if (!c)
        return;
    ZOZOFPrintf(stderr, "%s", kRule);
    ZOZOFPrintf(stderr, "VURE Configuration (brief):\n");
    field("Active walls", format("%d", c->ActiveWalls));
    for (int i = 0; i < active_wall_count(c); ++i)
        if (valid_wall(c->DisplayWall[i]))
            ZOZOFPrintf(stderr, "%s\n", wall_line(c, c->DisplayWall[i]).c_str());
    field("Display mode", ZOZODebugConfigKeyword(c->DisplayMode, ZOZODisplayModeNames));
    if (c->DistribID == 0) {
        field("Tracker type", ZOZODebugConfigKeyword(c->TrackerType, ZOZOTrackerNames));
        field("Controller type", ZOZODebugConfigKeyword(c->ControllerType, ZOZOControllerNames));
    }
    field("Network", ZOZODebugConfigKeyword(c->Network, ZOZONetworkNames));
    field("Distribution", ZOZODebugConfigKeyword(c->Distribution, ZOZODistributionNames));
    field("App Distribution", ZOZODebugConfigKeyword(c->AppDistribution, ZOZODistributionNames));
    // Id 0 is reported as master; id 2 of 4 prints "slave, node 2 of 4".
    if (c->Distribution != ZOZO_NULL)
        field("Distribution role",
              c->DistribID == 0 ? format("master of %d nodes", c->DistribNodes)
                                : format("slave, node %d of %d", c->DistribID, c->DistribNodes));
    field("Scramnet", yn(c->Scramnet));
    ZOZOFPrintf(stderr, "%s", kRule);
}

void ZOZOPrintConfiguration(ZOZO_CONFIG_ST *config)
{
    const ZOZO_CONFIG_ST *c = config;
    if (!c)
        return;
    ZOZOFPrintf(stderr, "%s", kRule);
    ZOZOFPrintf(stderr, "VURE Configuration (full):\n");
    field("Active walls", format("%d", c->ActiveWalls));
    for (int i = 0; i < active_wall_count(c); ++i)
        if (valid_wall(c->DisplayWall[i]))
            print_wall_full(c, c->DisplayWall[i]);
    field("VURE width", length(c->ZOZOWidth, c));
    field("VURE height", length(c->ZOZOHeight, c));
    field("VURE origin", vector3(c->OrigX, c->OrigY, c->OrigZ, c));
    field("Display mode", ZOZODebugConfigKeyword(c->DisplayMode, ZOZODisplayModeNames));
    field("Stereo buffer", yn(c->StereoBuffer));
    field("Interocular distance", length(c->InterocularDistance, c));
    field("VURE translation",
          vector3(c->ZOZOTranslation.dx, c->ZOZOTranslation.dy, c->ZOZOTranslation.dz, c));
    matrix("VURE rotation matrix", c->ZOZORotation);
    field("VURE scale", format("%.3f", c->ZOZOScale));
    field("Hide cursor", yn(c->HideCursor));
    // ZOZOConfigSetUndefinedValues sets UseTracker only on node 0 and only when a tracker or
    // controller is configured.
    if (c->UseTracker)
        print_tracking(c);
    // Without a tracker type, the default pose is shown instead; the defaults in feet print 0.000,
    // 5.000, 0.000 followed by the unit keyword.
    if (c->TrackerType == ZOZO_NULL) {
        const float *p = c->DefaultTrackerPosition, *o = c->DefaultTrackerOrientation;
        field("Default tracker position", vector3(p[0], p[1], p[2], c));
        field("Default tracker orientation", format("%.1f, %.1f, %.1f degrees", o[0], o[1], o[2]));
    }
    if (c->ControllerType != ZOZO_NULL) {
        field("Controller type", ZOZODebugConfigKeyword(c->ControllerType, ZOZOControllerNames));
        if (c->ControllerType == ZOZO_DAEMON_CONTROLLER)
            field("Controller Daemon Key", format("%d", c->ControllerDaemonKey));
    }
    field("Simulator", yn(c->Simulator));
    field("Simulator view",
          format("%.3g x %.3g at %.3g %s", c->SimViewWidth, c->SimViewHeight, c->SimViewDistance,
                 ZOZODebugConfigKeyword(c->Units, ZOZOUnitNames)));
    field("Simulator command port", format("%d", c->SimulatorCommandPort));
    print_network(c);
    field("CPU locking", yn(c->CPULock));
    field("VURE units", ZOZODebugConfigKeyword(c->Units, ZOZOUnitNames));
    print_distribution(c);
    field("Gang swap", yn(c->GangSwap));
    field("Scramnet", yn(c->Scramnet));
    if (c->Scramnet) {
        field("Scramnet devices",
              format("%s %s", str(c->ScramnetDevice[0]), str(c->ScramnetDevice[1])));
        // The Scramnet sizes and bases print in hex through unsigned casts.
        field("Scramnet memory size", format("0x%x", static_cast<unsigned>(c->ScramnetMemSize)));
        field("Scramnet memory base", format("0x%x", static_cast<unsigned>(c->ScramnetMemBase)));
        field("Scramnet register size", format("0x%x", static_cast<unsigned>(c->ScramnetRegSize)));
        field("Scramnet register base", format("0x%x", static_cast<unsigned>(c->ScramnetRegBase)));
    }
    ZOZOFPrintf(stderr, "%s", kRule);
}

} // extern "C"
