// The keyword vocabulary of the configuration language and what each keyword
// does to the record.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"

namespace {

// Identifies each configuration keyword. ZOZOConfigKeywords maps words onto these codes, and
// ZOZOConfigProcessOption switches on them. KW_NONE is 0, which ZOZOConfigParseKeyword returns for
// any word not in the table. KW_TRACKING has no word in the table; if that code is passed in
// directly, it falls through to the unknown-keyword warning.
enum Keyword {
    KW_NONE = 0,
    KW_ZOZOCONFIG,
    KW_WALLS,
    KW_WALLDISPLAY,
    KW_TRACKING,
    KW_TRACKERTYPE,
    KW_TRACKERPORT,
    KW_TRACKERBAUD,
    KW_SYNCBIRDS,
    KW_FILTERBIRDS,
    KW_FILTERBIRDSPARAMETER,
    KW_BIRDSHEMISPHERE,
    KW_BIRDSSENSORS,
    KW_BIRDSTRANSMITTER,
    KW_CALIBRATION,
    KW_CALIBRATIONFILE,
    KW_UNITS,
    KW_INTEROCULARDISTANCE,
    KW_HEADVERTICALDISTANCE,
    KW_HEADFRONTDISTANCE,
    KW_HEADSENSOROFFSET,
    KW_HEADSENSORROTATION,
    KW_HEADSENSORROTATIONMATRIX,
    KW_WANDSENSOROFFSET,
    KW_WANDSENSORROTATION,
    KW_WANDSENSORROTATIONMATRIX,
    KW_TRANSMITTEROFFSET,
    KW_TRANSMITTERROTATION,
    KW_TRANSMITTERROTATIONMATRIX,
    KW_ORIGIN,
    KW_ZOZOWIDTH,
    KW_ZOZOHEIGHT,
    KW_ZOZOSCALE,
    KW_ZOZOROTATION,
    KW_ZOZOROTATIONMATRIX,
    KW_ZOZOTRANSLATION,
    KW_DISPLAYMODE,
    KW_STEREOBUFFER,
    KW_WALLEYES,
    KW_VIEWPORT,
    KW_VIEWPORTMASK,
    KW_COLORMASK,
    KW_PROJECTIONDATA,
    KW_PROJECTIONCORNERS,
    KW_WALLINITCOMMAND,
    KW_WALLEXITCOMMAND,
    KW_HIDECURSOR,
    KW_CPULOCK,
    KW_SERIALTRACKING,
    KW_ACTIVESENSORS,
    KW_DEFAULTTRACKERPOSITION,
    KW_DEFAULTTRACKERORIENTATION,
    KW_TRACKERDAEMONKEY,
    KW_CONTROLLERDAEMONKEY,
    KW_CONTROLLER,
    KW_CONTROLLERBUTTONS,
    KW_CONTROLLERVALUATORS,
    KW_SIMULATOR,
    KW_SIMULATORCONTROLS,
    KW_SIMJOYSTICKCONTROL,
    KW_SIMULATORNUMWANDS,
    KW_SIMULATORVIEW,
    KW_SIMULATORCOMMANDPORT,
    KW_NETWORK,
    KW_NETWORKPORT,
    KW_NETWORKAPPPORT,
    KW_NETWORKADDRESS,
    KW_NETWORKUPDATEINTERVAL,
    KW_NETWORKUPDATERATE,
    KW_NETWORKTTL,
    KW_NETWORKMAXUSERS,
    KW_NETWORKCPUHOG,
    KW_NETWORKTCPSERVER,
    KW_NETWORKUDPHOST,
    KW_DISTRIBUTION,
    KW_APPDISTRIBUTION,
    KW_DISTRIBNODES,
    KW_DISTRIBID,
    KW_DISTRIBTCPMASTER,
    KW_DISTRIBTCPPORT,
    KW_DISTRIBUDPMASTER,
    KW_DISTRIBUDPPORT,
    KW_DISTRIBCPUHOG,
    KW_GANGSWAP,
    KW_SCRAMNET,
    KW_SCRAMNETDEVICES,
    KW_SCRAMNETMEMSIZE,
    KW_SCRAMNETMEMBASE,
    KW_SCRAMNETREGSIZE,
    KW_SCRAMNETREGBASE,
    KW_SCRAMNETPREFIX,
    KW_SIMSCRAMKEY,
    KW_VERBOSECONFIG,
    KW_EXEC,
    KW_PUTENV,
};

// Nested zozoconfig lines stop here, so a file that includes itself ends.
constexpr int kMaxIncludeDepth = 16;
// Counts how many included-file loads are in progress, across all calls. Only load_included_file
// changes it, raising and lowering it around each nested load.
int include_depth = 0;

// True when the global debug level is at least the warnings level. Only some warnings check it;
// the over-capacity warnings for controller buttons, valuators, simulator controls and birds
// sensors print regardless.
bool warnings() { return ZOZODebugConfig >= ZOZO_DEBUG_WARNINGS; }

// Stores a malloc'd string the field now owns.
void take_string(char **field, char *owned)
{
    // The old value is released first, so the field must hold either null or a malloc'd string
    // before the call. Passing nullptr clears the field.
    free(*field);
    *field = owned;
}

// Stores a copy of value.
void replace_string(char **field, const char *value)
{
    // A null value clears the field instead of copying. The caller keeps ownership of value.
    take_string(field, value ? strdup(value) : nullptr);
}

// Reports whether the text holds any character other than space, tab, newline or carriage return.
// A null pointer and an empty string both give false. Handlers use it to tell a missing argument
// apart from a present one before they call readers that would consume it.
bool has_token(const char *rest)
{
    for (const char *p = rest; p && *p; ++p)
        if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            return true;
    return false;
}

// A wall name token of a compound keyword; the reader's error when unknown.
bool read_wall(char **cursor, const char *reader, ZOZO_WALL_ID *wall)
{
    // A missing token returns false without printing, so a line that ends after the keyword is
    // silently ignored by the caller.
    const char *token = NextToken(cursor);
    if (!token)
        return false;
    // A negative result from the lookup means the name is not in ZOZOWallNames. The reader name
    // only labels the error message.
    int value = ZOZOConfigLookupName(token, ZOZOWallNames);
    if (value < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): unknown wall \"%s\"\n", reader, token);
        return false;
    }
    *wall = static_cast<ZOZO_WALL_ID>(value);
    return true;
}

// An eye name token: the first and one past the last eye slot it selects.
bool read_eye_slots(char **cursor, const char *reader, int *first, int *end)
{
    // Returns a half-open range of eye slots, [first, end), which callers loop over to write one
    // or both per-eye entries.
    const char *token = NextToken(cursor);
    if (!token)
        return false;
    // For example, the left eye gives slots 0..1 (only slot 0), the right eye gives 1..2 (only
    // slot 1), and both eyes give 0..2 (slots 0 and 1).
    switch (ZOZOConfigLookupName(token, ZOZOEyeNames)) {
    case ZOZO_LEFT_EYE:
        *first = 0;
        *end = 1;
        return true;
    case ZOZO_RIGHT_EYE:
        *first = 1;
        *end = 2;
        return true;
    case ZOZO_BOTH_EYES:
        *first = 0;
        *end = 2;
        return true;
    default:
        ZOZOFPrintf(stderr, "VURE ERROR (%s): unknown eye \"%s\"\n", reader, token);
        return false;
    }
}

// Rebuilds the active wall list from scratch on every line, so the last walls line in the
// configuration wins. Each entry becomes ZOZO_BOGUS_WALL before any token is read. An unknown wall
// name calls ZOZOConfigTerminate(1).
void get_walls(char *rest, ZOZO_CONFIG_ST *config)
{
    for (int i = 0; i < ZOZO_MAX_ACTIVE_WALLS; ++i)
        config->DisplayWall[i] = ZOZO_BOGUS_WALL;
    config->ActiveWalls = 0;
    char *cursor = rest;
    while (char *token = NextToken(&cursor)) {
        // A lone "*" token is accepted and skipped, so it adds no wall.
        if (strcmp(token, "*") == 0)
            continue;
        // Any suffix after a colon is cut off in place, in the line buffer, before the lookup. For
        // example, "name:anything" is looked up as "name".
        if (char *colon = strchr(token, ':'))
            *colon = '\0';
        int wall = ZOZOConfigLookupName(token, ZOZOWallNames);
        if (wall < 0) {
            ZOZOFPrintf(stderr, "VURE ERROR (ZOZOConfigGetWalls): unknown wall \"%s\"\n", token);
            ZOZOConfigTerminate(1);
            return; // only when a test replaced the terminate hook
        }
        // A wall that is already listed is dropped, so each wall appears at most once in
        // DisplayWall.
        bool listed = false;
        for (int i = 0; i < config->ActiveWalls; ++i)
            listed = listed || config->DisplayWall[i] == wall;
        if (listed)
            continue;
        // Once the list is full, the rest of the line is ignored. Walls already stored stay in
        // place.
        if (config->ActiveWalls == ZOZO_MAX_ACTIVE_WALLS) {
            if (warnings())
                ZOZOFPrintf(stderr, "VURE WARNING: Too many walls given (max is %d)\n",
                            ZOZO_MAX_ACTIVE_WALLS);
            return;
        }
        config->DisplayWall[config->ActiveWalls++] = static_cast<ZOZO_WALL_ID>(wall);
    }
}

// Reads one int of "%dx%d+%d+%d" at *p; false (and *p unchanged) if none.
bool scan_int(const char **p, int *out)
{
    // strtoll skips leading whitespace and accepts a sign. end == *p means no digits were found,
    // and then nothing is written.
    char *end = nullptr;
    long long value = strtoll(*p, &end, 10);
    // The result is clamped to the int range, so "99999999999" stores INT_MAX rather than
    // wrapping.
    if (end == *p)
        return false;
    *out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    *p = end;
    return true;
}

// Parses a geometry of the form WIDTHxHEIGHT+XOFF+YOFF into xdim, ydim, xoff and yoff, in that
// order. Parsing stops at the first mismatch, and fields after it keep their previous values. For
// example, "640x480+10+20" sets all four fields, "800x600" sets only the two dimensions, and "800"
// sets only xdim.
void scan_geometry(const char *token, ZOZO_WINDOW_ST *geom)
{
    // The token is lowercased so that an upper-case "X" separator also matches.
    std::string lower(token);
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const char *p = lower.c_str();
    // separators[i] is the character that must come before field i. The entry for field 0 is never
    // checked, because the loop only tests it when i > 0.
    int *fields[4] = {&geom->xdim, &geom->ydim, &geom->xoff, &geom->yoff};
    const char separators[4] = {'\0', 'x', '+', '+'};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != separators[i])
                return;
            ++p;
        }
        if (!scan_int(&p, fields[i]))
            return;
    }
}

// Reads a wall name, then a display, then either "window" with an optional geometry or a bare
// geometry. Every time the wall name is valid, the wall's geometry is reset first: offsets become
// 0, dimensions become -1 and the window flag is cleared. Unlike get_walls, an unknown wall only
// prints an error.
void get_wall_display(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    const char *name = NextToken(&cursor);
    if (!name)
        return;
    int wall = ZOZOConfigLookupName(name, ZOZOWallNames);
    if (wall < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOConfigGetWallDisplay): unknown wall \"%s\"\n", name);
        return;
    }
    ZOZO_WINDOW_ST *geom = &config->WallGeom[wall];
    geom->xoff = geom->yoff = 0;
    geom->xdim = geom->ydim = -1;
    geom->window = 0;
    const char *display = NextToken(&cursor);
    // With no display token, the reset geometry is kept and display_env is left as it was.
    if (!display)
        return;
    std::string env;
    // A display that starts with '-' stores an empty string in display_env.
    if (display[0] == '-') {
        env = "";
    } else if (display[0] >= '0' && display[0] <= '9') {
        long screen = strtol(display, nullptr, 10);
        if (screen > INT_MAX)
            screen = INT_MAX;
        env = "DISPLAY=:0." + std::to_string(screen);
    } else {
        // Any other display, such as "host:1", is stored as "DISPLAY=host:1".
        env = std::string("DISPLAY=") + display;
    }
    replace_string(&geom->display_env, env.c_str());
    const char *next = NextToken(&cursor);
    // The "window" word is matched without regard to case.
    if (next && strcasecmp(next, "window") == 0) {
        geom->window = 1;
        const char *geometry = NextToken(&cursor);
        if (geometry) {
            // A windowed wall with a geometry token starts at 512x512. scan_geometry then
            // overrides only the fields it manages to parse.
            geom->xdim = geom->ydim = 512;
            scan_geometry(geometry, geom);
        }
    } else if (next) {
        // Without "window", the next token is read as a geometry. xdim and ydim stay at -1 if it
        // does not parse.
        scan_geometry(next, geom);
    }
}

void get_wall_eyes(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    if (!read_wall(&cursor, "ZOZOConfigGetWallEyes", &wall))
        return;
    const char *token = NextToken(&cursor);
    if (!token)
        return;
    int eye = ZOZOConfigLookupName(token, ZOZOEyeNames);
    if (eye < 0) {
        // A stored unknown eye would give a wall a channel count that matches
        // none of its channels.
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOConfigGetWallEyes): unknown eye \"%s\"\n", token);
        return;
    }
    config->WallEyes[wall] = static_cast<ZOZOID>(eye);
}

// Expects a wall, an eye name and four integers. The values go into the eye slots selected by
// read_eye_slots.
void get_viewport(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    int first, end;
    if (!read_wall(&cursor, "ZOZOConfigGetViewport", &wall))
        return;
    if (!read_eye_slots(&cursor, "ZOZOConfigGetViewport", &first, &end))
        return;
    // If any of the four values is missing, the line is dropped and no slot changes. has_token
    // only checks that some text is present, not that it is numeric.
    int values[4];
    for (int &value : values) {
        if (!has_token(cursor))
            return;
        value = ZOZOConfigGetInt(&cursor);
    }
    // When the eye name selects both eyes, the same four values are written to slots 0 and 1.
    for (int slot = first; slot < end; ++slot)
        config->Viewport[wall][slot] = ZOZO_VIEWPORT_ST{values[0], values[1], values[2], values[3]};
}

// Stores the mask file name into each selected eye slot. Each slot receives its own copy, so each
// one can later be freed on its own.
void get_viewport_mask(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    int first, end;
    if (!read_wall(&cursor, "ZOZOConfigGetViewportMask", &wall))
        return;
    if (!read_eye_slots(&cursor, "ZOZOConfigGetViewportMask", &first, &end))
        return;
    const char *file = NextToken(&cursor);
    if (!file)
        return;
    for (int slot = first; slot < end; ++slot)
        replace_string(&config->ViewportMask[wall][slot], file);
}

// Builds a colour mask from the letters r, g and b in either case. Other characters are ignored.
// For example, "Rg" gives red|green, and a token with no such letter stores 0.
void get_colormask(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    int first, end;
    if (!read_wall(&cursor, "ZOZOConfigGetColormask", &wall))
        return;
    if (!read_eye_slots(&cursor, "ZOZOConfigGetColormask", &first, &end))
        return;
    const char *letters = NextToken(&cursor);
    if (!letters)
        return;
    int mask = 0;
    for (const char *p = letters; *p; ++p) {
        switch (*p) {
        case 'r':
        case 'R': mask |= ZOZO_COLORMASK_RED; break;
        case 'g':
        case 'G': mask |= ZOZO_COLORMASK_GREEN; break;
        case 'b':
        case 'B': mask |= ZOZO_COLORMASK_BLUE; break;
        default: break;
        }
    }
    for (int slot = first; slot < end; ++slot)
        config->Colormask[wall][slot] = mask;
}

// The nine values are read as three xyz corners in this order: lower-left (0..2), upper-left
// (3..5), lower-right (6..8).
void store_corners(ZOZO_PROJINFO_ST *proj, ZOZOID type, const float v[9])
{
    proj->type = type;
    for (int i = 0; i < 3; ++i) {
        proj->lowerleft[i] = v[i];
        proj->upperleft[i] = v[3 + i];
        proj->lowerright[i] = v[6 + i];
    }
}

// Expects a wall, an eye name, a projection type name and nine measures. An unknown type leaves
// the slots unchanged.
void get_projection_data(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    int first, end;
    if (!read_wall(&cursor, "ZOZOConfigGetProjectionData", &wall))
        return;
    if (!read_eye_slots(&cursor, "ZOZOConfigGetProjectionData", &first, &end))
        return;
    const char *type_name = NextToken(&cursor);
    if (!type_name)
        return;
    int type = ZOZOConfigLookupName(type_name, ZOZOProjectionTypeNames);
    if (type < 0) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOConfigGetProjectionData): unknown projection type \"%s\"\n",
                    type_name);
        return;
    }
    float v[9];
    // The vector reader runs whether or not nine values are actually present. Whatever it leaves
    // in v is stored.
    ZOZOConfigGetMeasureVector(&cursor, v, 9);
    for (int slot = first; slot < end; ++slot)
        store_corners(&config->ProjectionData[wall][slot], static_cast<ZOZOID>(type), v);
}

// Same corner layout as get_projection_data, but with no eye or type token. The corners go to
// every eye slot with type ZOZO_WALL_PROJECTION.
void get_projection_corners(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    if (!read_wall(&cursor, "ZOZOConfigGetProjectionCorners", &wall))
        return;
    // A line with nothing after the wall name is ignored, so the slots keep their earlier
    // projection data.
    if (!has_token(cursor))
        return;
    float v[9];
    ZOZOConfigGetMeasureVector(&cursor, v, 9);
    for (int slot = 0; slot < ZOZO_NUM_EYE_SLOTS; ++slot)
        store_corners(&config->ProjectionData[wall][slot], ZOZO_WALL_PROJECTION, v);
}

// commands is indexed by wall id. The caller chooses the init or exit command array, and also the
// name shown in errors.
void get_wall_command(char *rest, char **commands, const char *reader)
{
    char *cursor = rest;
    ZOZO_WALL_ID wall;
    if (!read_wall(&cursor, reader, &wall))
        return;
    // The whole remainder of the line, spaces included, becomes the command for that wall. It
    // replaces any earlier command for that wall.
    replace_string(&commands[wall], ZOZOConfigGetRestOfLine(&cursor));
}

// Rebuilds the button device list from this line alone. The count is reset to zero before any
// token is read.
void get_controller_buttons(char *rest, ZOZO_CONFIG_ST *config)
{
    // Resetting the count here means an empty line leaves zero buttons.
    config->ControllerButtonsCount = 0;
    char *cursor = rest;
    while (const char *token = NextToken(&cursor)) {
        if (config->ControllerButtonsCount == ZOZO_MAX_CONTROLLER_BUTTONS) {
            ZOZOFPrintf(stderr,
                        "VURE WARNING: Too many devices given for ControllerButtons (max is %d)\n",
                        ZOZO_MAX_CONTROLLER_BUTTONS);
            return;
        }
        // An unknown name still takes a slot, as ZOZO_NULLDEVICE, so later devices keep their
        // positions in the list.
        int device = ZOZOConfigLookupName(token, ZOZODeviceNames);
        if (device < 0) {
            if (warnings())
                ZOZOFPrintf(stderr,
                            "VURE WARNING: Unknown device name \"%s\" in ControllerButtons\n",
                            token);
            device = ZOZO_NULLDEVICE;
        }
        config->ControllerButtons[config->ControllerButtonsCount++] =
            static_cast<ZOZODevice>(device);
    }
}

// Reads triples of device name, minimum and maximum. The count is reset first and is raised only
// after a full triple has been stored.
void get_controller_valuators(char *rest, ZOZO_CONFIG_ST *config)
{
    config->ControllerValuatorsCount = 0;
    char *cursor = rest;
    while (const char *token = NextToken(&cursor)) {
        // n is the slot being filled. It is committed into ControllerValuatorsCount only once the
        // triple is complete.
        int n = config->ControllerValuatorsCount;
        if (n == ZOZO_MAX_CONTROLLER_VALUATORS) {
            ZOZOFPrintf(
                stderr,
                "VURE WARNING: too many devices given for ControllerValuators (max is %d)\n",
                ZOZO_MAX_CONTROLLER_VALUATORS);
            return;
        }
        int device = ZOZOConfigLookupName(token, ZOZODeviceNames);
        if (device < 0) {
            if (warnings())
                ZOZOFPrintf(stderr,
                            "VURE WARNING: Unknown device name \"%s\" in ControllerValuators\n",
                            token);
            device = ZOZO_NULLDEVICE;
        }
        // The device is written before its range is known. If the range tokens are missing, the
        // return below leaves this slot past the count, so it is not counted.
        config->ControllerValuators[n] = static_cast<ZOZODevice>(device);
        const char *min_token = NextToken(&cursor);
        if (!min_token)
            return;
        const char *max_token = NextToken(&cursor);
        if (!max_token)
            return;
        // A token that does not parse as a number leaves that bound at 0.
        const char *p = min_token;
        int minimum = 0, maximum = 0;
        scan_int(&p, &minimum);
        p = max_token;
        scan_int(&p, &maximum);
        // Equal bounds are widened by one. For example, 5 5 becomes 5..6, and INT_MAX INT_MAX
        // becomes INT_MAX-1..INT_MAX so the addition cannot overflow.
        if (maximum == minimum) {
            // Keeps the range non-empty, so scaling never divides by zero.
            if (minimum == INT_MAX)
                --minimum;
            maximum = minimum + 1;
        }
        config->ControllerValuatorsMin[n] = minimum;
        config->ControllerValuatorsMax[n] = maximum;
        config->ControllerValuatorsCount = n + 1;
    }
}

// Fills the simulator control slots in order from the tokens on the line, up to
// ZOZO_NUM_SIM_CONTROLS. Slots past the last token keep their earlier values, because nothing is
// cleared first.
void get_simulator_controls(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    int read = 0;
    while (read < ZOZO_NUM_SIM_CONTROLS) {
        const char *token = NextToken(&cursor);
        if (!token)
            break;
        int device = ZOZOConfigLookupName(token, ZOZODeviceNames);
        if (device < 0) {
            if (warnings())
                ZOZOFPrintf(stderr,
                            "VURE WARNING: Unknown device name \"%s\" in SimulatorControls\n",
                            token);
            device = ZOZO_NULLDEVICE;
        }
        config->SimulatorControls[read++] = static_cast<ZOZODevice>(device);
    }
    // A short line always prints this warning, whatever the debug level.
    if (read < ZOZO_NUM_SIM_CONTROLS)
        ZOZOFPrintf(stderr,
                    "VURE WARNING: SimulatorControls data incomplete (read %d of %d values)\n",
                    read, ZOZO_NUM_SIM_CONTROLS);
}

// Clears every sensor's active flag and then sets only the indices listed, so each line states the
// complete set of active sensors.
void get_active_sensors(char *rest, ZOZO_CONFIG_ST *config)
{
    for (int &active : config->SensorActive)
        active = 0;
    char *cursor = rest;
    while (has_token(cursor)) {
        int index = ZOZOConfigGetInt(&cursor);
        // An index outside 0..ZOZO_MAX_SENSORS-1 is skipped with a warning. The other indices on
        // the line are still applied.
        if (index < 0 || index >= ZOZO_MAX_SENSORS) {
            if (warnings())
                ZOZOFPrintf(stderr,
                            "VURE WARNING: Sensor %d out of range in ActiveSensors (0..%d)\n",
                            index, ZOZO_MAX_SENSORS - 1);
            continue;
        }
        config->SensorActive[index] = 1;
    }
}

// Replaces the birds sensor id list with the integers on this line, up to ZOZO_MAX_BIRDS_SENSORS.
// Extra ids after the cap produce a warning and are dropped.
void get_birds_sensors(char *rest, ZOZO_CONFIG_ST *config)
{
    config->BirdsSensorsCount = 0;
    char *cursor = rest;
    while (has_token(cursor)) {
        if (config->BirdsSensorsCount == ZOZO_MAX_BIRDS_SENSORS) {
            ZOZOFPrintf(stderr, "VURE WARNING: Too many id's given for BirdsSensors (max is %d)\n",
                        ZOZO_MAX_BIRDS_SENSORS);
            return;
        }
        config->BirdsSensors[config->BirdsSensorsCount++] = ZOZOConfigGetInt(&cursor);
    }
}

// Stores one port name per token into TrackerSerialPort, up to ZOZO_MAX_TRACKER_PORTS.
void get_tracker_ports(char *rest, ZOZO_CONFIG_ST *config)
{
    char *cursor = rest;
    int n = 0;
    while (n < ZOZO_MAX_TRACKER_PORTS) {
        const char *token = NextToken(&cursor);
        if (!token)
            break;
        replace_string(&config->TrackerSerialPort[n++], token);
    }
    // If there are fewer ports than slots, the slot after the last one is freed and set to null to
    // end the list. For example, two ports with room for four set slots 0 and 1 and null slot 2.
    // Slot 3 is left as it was.
    if (n < ZOZO_MAX_TRACKER_PORTS)
        take_string(&config->TrackerSerialPort[n], nullptr);
}

// Loads a nested configuration file into the same record, refusing once kMaxIncludeDepth loads are
// already active. If the name is relative and loading it as given fails, it is tried under $HOME
// and then under the path that ZOZOFullPathName gives for "etc/".
void load_included_file(const char *name, ZOZO_CONFIG_ST *config)
{
    if (include_depth >= kMaxIncludeDepth) {
        ZOZOFPrintf(
            stderr,
            "VURE WARNING (ZOZOConfigProcessOption): configuration files nested too deeply, "
            "not loading \"%s\"\n",
            name);
        return;
    }
    // The guard raises the depth for the whole nested load and lowers it on every return path.
    // Because of that, a file that includes itself stops after kMaxIncludeDepth levels instead of
    // recursing without end.
    struct DepthGuard {
        DepthGuard() { ++include_depth; }
        ~DepthGuard() { --include_depth; }
    } guard;
    bool loaded = ZOZOLoadConfigurationFile(name, config);
    // An absolute name is tried only once. A relative name falls back to the other locations.
    if (!loaded && name[0] != '/') {
        if (const char *home = getenv("HOME"))
            loaded = ZOZOLoadConfigurationFile((std::string(home) + "/" + name).c_str(), config);
        if (!loaded) {
            // The etc/ path returned by ZOZOFullPathName is freed here after use. A null result
            // skips that location.
            char *etc = ZOZOFullPathName("etc/");
            if (etc)
                loaded = ZOZOLoadConfigurationFile((std::string(etc) + name).c_str(), config);
            free(etc);
        }
    }
    if (!loaded)
        ZOZOFPrintf(stderr, "VURE WARNING (ZOZOConfigProcessOption): couldn't load \"%s\"\n", name);
}

// A word that is not in the keyword's table leaves the field as it was: -1 is
// no value of the id enumerations, and every reader (tracker, network,
// distribution) would have to guard against it.
template <typename T> void set_name(T *field, char *rest, const ZOZO_CONFIG_NAME_ST *table)
{
    int value = ZOZOConfigGetStringID(rest, table);
    if (value >= 0)
        *field = static_cast<T>(value);
}

// Turns a rate into NetworkUpdateInterval. For example, a rate of 20 stores 0.05. A negative rate
// stores -1. A rate from 0 up to 0.0001 stores 10000, which keeps the division away from zero.
void set_network_update_rate(char *rest, ZOZO_CONFIG_ST *config)
{
    float rate = ZOZOConfigGetFloat(&rest);
    if (rate < 0.0f)
        config->NetworkUpdateInterval = -1.0f;
    else if (rate <= 0.0001f)
        config->NetworkUpdateInterval = 10000.0f;
    else
        config->NetworkUpdateInterval = 1.0f / rate;
}

// Reads three measures into dx, dy and dz. All three components are overwritten, including any set
// earlier by the single-axis head distance keywords.
void set_offset(ZOZO_OFFSET_ST *offset, char *rest)
{
    float v[3];
    ZOZOConfigGetMeasureVector(&rest, v, 3);
    offset->dx = v[0];
    offset->dy = v[1];
    offset->dz = v[2];
}

} // namespace

extern "C" {

// Maps the lower-case words of the language onto keyword codes, with several words sharing one
// code as aliases. The {nullptr, 0} entry ends the table for the lookup.
const ZOZO_CONFIG_NAME_ST ZOZOConfigKeywords[] = {
    {"zozoconfig", KW_ZOZOCONFIG},
    {"walls", KW_WALLS},
    {"wall", KW_WALLS},
    {"walldisplay", KW_WALLDISPLAY},
    {"tracking", KW_TRACKING},
    {"trackertype", KW_TRACKERTYPE},
    {"trackerport", KW_TRACKERPORT},
    {"trackerbaud", KW_TRACKERBAUD},
    {"trackerbaudrate", KW_TRACKERBAUD},
    {"syncbirds", KW_SYNCBIRDS},
    {"filterbirds", KW_FILTERBIRDS},
    {"birdssensors", KW_BIRDSSENSORS},
    {"birdsensors", KW_BIRDSSENSORS},
    {"birdstransmitter", KW_BIRDSTRANSMITTER},
    {"birdtransmitter", KW_BIRDSTRANSMITTER},
    {"birdshemisphere", KW_BIRDSHEMISPHERE},
    {"calibration", KW_CALIBRATION},
    {"calibrationfile", KW_CALIBRATIONFILE},
    {"units", KW_UNITS},
    {"interoculardistance", KW_INTEROCULARDISTANCE},
    {"headverticaldistance", KW_HEADVERTICALDISTANCE},
    {"headfrontdistance", KW_HEADFRONTDISTANCE},
    {"origin", KW_ORIGIN},
    {"transmitterposition", KW_TRANSMITTEROFFSET},
    {"transmitteroffset", KW_TRANSMITTEROFFSET},
    {"transmitterrotation", KW_TRANSMITTERROTATION},
    {"transmitterrotationmatrix", KW_TRANSMITTERROTATIONMATRIX},
    {"headsensoroffset", KW_HEADSENSOROFFSET},
    {"headsensorrotation", KW_HEADSENSORROTATION},
    {"headsensorrotationmatrix", KW_HEADSENSORROTATIONMATRIX},
    {"wandsensoroffset", KW_WANDSENSOROFFSET},
    {"wandsensorrotation", KW_WANDSENSORROTATION},
    {"wandsensorrotationmatrix", KW_WANDSENSORROTATIONMATRIX},
    {"zozowidth", KW_ZOZOWIDTH},
    {"zozoheight", KW_ZOZOHEIGHT},
    {"displaymode", KW_DISPLAYMODE},
    {"wallinitcommand", KW_WALLINITCOMMAND},
    {"wallexitcommand", KW_WALLEXITCOMMAND},
    {"cpulock", KW_CPULOCK},
    {"wand", KW_CONTROLLER},
    {"controller", KW_CONTROLLER},
    {"controllertype", KW_CONTROLLER},
    {"hidecursor", KW_HIDECURSOR},
    {"simulator", KW_SIMULATOR},
    {"zozoscale", KW_ZOZOSCALE},
    {"zozorotate", KW_ZOZOROTATION},
    {"zozorotation", KW_ZOZOROTATION},
    {"zozorotationmatrix", KW_ZOZOROTATIONMATRIX},
    {"zozotranslate", KW_ZOZOTRANSLATION},
    {"zozotranslation", KW_ZOZOTRANSLATION},
    {"simulatorcontrols", KW_SIMULATORCONTROLS},
    {"simulatorcommandport", KW_SIMULATORCOMMANDPORT},
    {"wandbuttons", KW_CONTROLLERBUTTONS},
    {"wandvaluators", KW_CONTROLLERVALUATORS},
    {"controllerbuttons", KW_CONTROLLERBUTTONS},
    {"controllervaluators", KW_CONTROLLERVALUATORS},
    {"simulatorview", KW_SIMULATORVIEW},
    {"serialtracking", KW_SERIALTRACKING},
    {"projectiondata", KW_PROJECTIONDATA},
    {"projectioncorners", KW_PROJECTIONCORNERS},
    {"network", KW_NETWORK},
    {"networkport", KW_NETWORKPORT},
    {"networkappport", KW_NETWORKAPPPORT},
    {"networkapplicationport", KW_NETWORKAPPPORT},
    {"networkaddress", KW_NETWORKADDRESS},
    {"networkupdateinterval", KW_NETWORKUPDATEINTERVAL},
    {"networkupdaterate", KW_NETWORKUPDATERATE},
    {"networkttl", KW_NETWORKTTL},
    {"networktcpserver", KW_NETWORKTCPSERVER},
    {"networkudpserver", KW_NETWORKUDPHOST},
    {"networkudphost", KW_NETWORKUDPHOST},
    {"walleyes", KW_WALLEYES},
    {"walleye", KW_WALLEYES},
    {"trackerkey", KW_TRACKERDAEMONKEY},
    {"trackerdaemonkey", KW_TRACKERDAEMONKEY},
    {"controllerdaemonkey", KW_CONTROLLERDAEMONKEY},
    {"simulatorjoystickcontrol", KW_SIMJOYSTICKCONTROL},
    {"simjoystickcontrol", KW_SIMJOYSTICKCONTROL},
    {"distribution", KW_DISTRIBUTION},
    {"distrib", KW_DISTRIBUTION},
    {"distribnodes", KW_DISTRIBNODES},
    {"distributionnodes", KW_DISTRIBNODES},
    {"distribid", KW_DISTRIBID},
    {"distributionid", KW_DISTRIBID},
    {"distributiontcpmaster", KW_DISTRIBTCPMASTER},
    {"distribtcpmaster", KW_DISTRIBTCPMASTER},
    {"distributiontcpport", KW_DISTRIBTCPPORT},
    {"distribtcpport", KW_DISTRIBTCPPORT},
    {"distributioncpuhog", KW_DISTRIBCPUHOG},
    {"distribcpuhog", KW_DISTRIBCPUHOG},
    {"gangswap", KW_GANGSWAP},
    {"scramnet", KW_SCRAMNET},
    {"scramnetdevices", KW_SCRAMNETDEVICES},
    {"scramnetmemsize", KW_SCRAMNETMEMSIZE},
    {"scramnetmembase", KW_SCRAMNETMEMBASE},
    {"scramnetregsize", KW_SCRAMNETREGSIZE},
    {"scramnetregbase", KW_SCRAMNETREGBASE},
    {"scramnetprefix", KW_SCRAMNETPREFIX},
    {"appdistribution", KW_APPDISTRIBUTION},
    {"appdistrib", KW_APPDISTRIBUTION},
    {"networkmaxusers", KW_NETWORKMAXUSERS},
    {"networkcpuhog", KW_NETWORKCPUHOG},
    {"simulatornumwands", KW_SIMULATORNUMWANDS},
    {"defaulttrackerposition", KW_DEFAULTTRACKERPOSITION},
    {"defaulttrackerorientation", KW_DEFAULTTRACKERORIENTATION},
    {"filterbirdsparameter", KW_FILTERBIRDSPARAMETER},
    {"verboseconfig", KW_VERBOSECONFIG},
    {"simscramkey", KW_SIMSCRAMKEY},
    {"simscramnetkey", KW_SIMSCRAMKEY},
    {"viewport", KW_VIEWPORT},
    {"colormask", KW_COLORMASK},
    {"stereobuffer", KW_STEREOBUFFER},
    {"exec", KW_EXEC},
    {"viewportmask", KW_VIEWPORTMASK},
    {"activesensors", KW_ACTIVESENSORS},
    {"putenv", KW_PUTENV},
    {"setenv", KW_PUTENV},
    {"distributionudpmaster", KW_DISTRIBUDPMASTER},
    {"distribudpmaster", KW_DISTRIBUDPMASTER},
    {"distributionudpport", KW_DISTRIBUDPPORT},
    {"distribudpport", KW_DISTRIBUDPPORT},
    {nullptr, 0},
};

// Turns a word into its keyword code. A word not in the table gives KW_NONE, so callers get 0
// rather than a negative value.
int ZOZOConfigParseKeyword(const char *word)
{
    int code = ZOZOConfigLookupName(word, ZOZOConfigKeywords);
    return code < 0 ? KW_NONE : code;
}

// Applies one parsed line to the configuration record. code selects the handler, and rest holds
// the text after the keyword. Handlers advance a cursor through rest and may write into it in
// place. Each line overwrites earlier values, so a later line wins over an earlier one.
void ZOZOConfigProcessOption(const char *keyword, int code, char *rest, ZOZO_CONFIG_ST *config)
{
    if (!config)
        return;
    // A null keyword is replaced only so the warning messages have a string to print.
    if (!keyword)
        keyword = "";
    // A null rest is swapped for a writable empty buffer. That lets every handler advance and
    // write through its cursor without checking for null.
    static char empty_line[1];
    if (!rest) {
        empty_line[0] = '\0';
        rest = empty_line;
    }
    ZOZO_CONFIG_ST *c = config;
    switch (code) {
    // Flags: a flag without its value would silently turn on what it names
    // (the simulator set of values, say), so such a line is ignored.
    case KW_FILTERBIRDS:
    case KW_CALIBRATION:
    case KW_STEREOBUFFER:
    case KW_HIDECURSOR:
    case KW_CPULOCK:
    case KW_SERIALTRACKING:
    case KW_SIMULATOR:
    case KW_NETWORKCPUHOG:
    case KW_DISTRIBCPUHOG:
    case KW_GANGSWAP:
    case KW_SCRAMNET:
    case KW_VERBOSECONFIG:
        if (!has_token(rest)) {
            if (warnings())
                ZOZOFPrintf(stderr,
                            "VURE WARNING: no value given for configuration keyword \"%s\"\n",
                            keyword);
            return;
        }
        break;
    default: break;
    }

    // Each case reads its arguments from rest through the shared readers, then stores them in the
    // matching field of the record.
    switch (code) {
    // Only the first token is used as the file name. Loading it can run this function again for
    // every line of that file.
    case KW_ZOZOCONFIG: {
        const char *name = NextToken(&rest);
        if (name)
            load_included_file(name, c);
        break;
    }
    case KW_WALLS: get_walls(rest, c); break;
    case KW_WALLDISPLAY: get_wall_display(rest, c); break;
    // Fields set through set_name keep their old value when the word is not in their table.
    case KW_TRACKERTYPE: set_name(&c->TrackerType, rest, ZOZOTrackerNames); break;
    case KW_TRACKERPORT: get_tracker_ports(rest, c); break;
    case KW_TRACKERBAUD: set_name(&c->TrackerBaudRate, rest, ZOZOBaudNames); break;
    case KW_SYNCBIRDS: set_name(&c->SyncBirds, rest, ZOZOBirdSyncNames); break;
    case KW_FILTERBIRDS: c->FilterBirds = ZOZOConfigGetFlag(&rest); break;
    case KW_FILTERBIRDSPARAMETER: c->FilterBirdsParameter = ZOZOConfigGetInt(&rest); break;
    case KW_BIRDSHEMISPHERE: set_name(&c->BirdsHemisphere, rest, ZOZOHemisphereNames); break;
    case KW_BIRDSSENSORS: get_birds_sensors(rest, c); break;
    case KW_BIRDSTRANSMITTER: c->BirdsTransmitter = ZOZOConfigGetInt(&rest); break;
    case KW_CALIBRATION: c->UseCalibration = ZOZOConfigGetFlag(&rest); break;
    case KW_CALIBRATIONFILE: take_string(&c->CalibrationFile, ZOZOConfigGetString(&rest)); break;
    case KW_UNITS: set_name(&c->Units, rest, ZOZOUnitNames); break;
    case KW_INTEROCULARDISTANCE: c->InterocularDistance = ZOZOConfigGetMeasure(&rest); break;
    // The vertical distance is stored negated in the offset's y component. For example, a distance
    // of 4 stores dy = -4.
    case KW_HEADVERTICALDISTANCE: c->HeadSensorOffset.dy = -ZOZOConfigGetMeasure(&rest); break;
    case KW_HEADFRONTDISTANCE: c->HeadSensorOffset.dz = ZOZOConfigGetMeasure(&rest); break;
    case KW_HEADSENSOROFFSET: set_offset(&c->HeadSensorOffset, rest); break;
    // Both the rotation form and the matrix form of each sensor write the same matrix field, so
    // whichever line comes later wins.
    case KW_HEADSENSORROTATION: ZOZOConfigGetRotation(&rest, &c->HeadSensorRotationMatrix); break;
    case KW_HEADSENSORROTATIONMATRIX:
        ZOZOConfigGetRotationMatrix(&rest, &c->HeadSensorRotationMatrix);
        break;
    case KW_WANDSENSOROFFSET: set_offset(&c->WandSensorOffset, rest); break;
    case KW_WANDSENSORROTATION: ZOZOConfigGetRotation(&rest, &c->WandSensorRotationMatrix); break;
    case KW_WANDSENSORROTATIONMATRIX:
        ZOZOConfigGetRotationMatrix(&rest, &c->WandSensorRotationMatrix);
        break;
    case KW_TRANSMITTEROFFSET: set_offset(&c->TransmitterOffset, rest); break;
    case KW_TRANSMITTERROTATION: ZOZOConfigGetRotation(&rest, &c->TransmitterRotationMatrix); break;
    case KW_TRANSMITTERROTATIONMATRIX:
        ZOZOConfigGetRotationMatrix(&rest, &c->TransmitterRotationMatrix);
        break;
    case KW_ORIGIN: {
        float v[3];
        ZOZOConfigGetMeasureVector(&rest, v, 3);
        c->OrigX = v[0];
        c->OrigY = v[1];
        c->OrigZ = v[2];
        break;
    }
    case KW_ZOZOWIDTH: c->ZOZOWidth = ZOZOConfigGetMeasure(&rest); break;
    case KW_ZOZOHEIGHT: c->ZOZOHeight = ZOZOConfigGetMeasure(&rest); break;
    case KW_ZOZOSCALE: c->ZOZOScale = ZOZOConfigGetFloat(&rest); break;
    // ZOZORotation is likewise shared by the zozorotate and zozorotationmatrix forms.
    case KW_ZOZOROTATION: ZOZOConfigGetRotation(&rest, &c->ZOZORotation); break;
    case KW_ZOZOROTATIONMATRIX: ZOZOConfigGetRotationMatrix(&rest, &c->ZOZORotation); break;
    case KW_ZOZOTRANSLATION: set_offset(&c->ZOZOTranslation, rest); break;
    case KW_DISPLAYMODE: set_name(&c->DisplayMode, rest, ZOZODisplayModeNames); break;
    case KW_STEREOBUFFER: c->StereoBuffer = ZOZOConfigGetFlag(&rest); break;
    case KW_WALLEYES: get_wall_eyes(rest, c); break;
    case KW_VIEWPORT: get_viewport(rest, c); break;
    case KW_VIEWPORTMASK: get_viewport_mask(rest, c); break;
    case KW_COLORMASK: get_colormask(rest, c); break;
    case KW_PROJECTIONDATA: get_projection_data(rest, c); break;
    case KW_PROJECTIONCORNERS: get_projection_corners(rest, c); break;
    case KW_WALLINITCOMMAND:
        get_wall_command(rest, c->InitCommand, "ZOZOConfigGetInitCommand");
        break;
    case KW_WALLEXITCOMMAND:
        get_wall_command(rest, c->ExitCommand, "ZOZOConfigGetExitCommand");
        break;
    case KW_HIDECURSOR: c->HideCursor = ZOZOConfigGetFlag(&rest); break;
    case KW_CPULOCK: c->CPULock = ZOZOConfigGetFlag(&rest); break;
    case KW_SERIALTRACKING: c->SerialTracking = ZOZOConfigGetFlag(&rest); break;
    case KW_ACTIVESENSORS: get_active_sensors(rest, c); break;
    case KW_DEFAULTTRACKERPOSITION:
        ZOZOConfigGetMeasureVector(&rest, c->DefaultTrackerPosition, 3);
        break;
    case KW_DEFAULTTRACKERORIENTATION:
        for (float &angle : c->DefaultTrackerOrientation)
            angle = ZOZOConfigGetFloat(&rest);
        break;
    case KW_TRACKERDAEMONKEY: c->TrackerDaemonKey = ZOZOConfigGetInt(&rest); break;
    case KW_CONTROLLERDAEMONKEY: c->ControllerDaemonKey = ZOZOConfigGetInt(&rest); break;
    case KW_CONTROLLER: set_name(&c->ControllerType, rest, ZOZOControllerNames); break;
    case KW_CONTROLLERBUTTONS: get_controller_buttons(rest, c); break;
    case KW_CONTROLLERVALUATORS: get_controller_valuators(rest, c); break;
    // A true flag also calls ZOZOConfigSetSimulatorOptions on the record. A false flag only clears
    // the Simulator flag.
    case KW_SIMULATOR:
        c->Simulator = ZOZOConfigGetFlag(&rest);
        if (c->Simulator)
            ZOZOConfigSetSimulatorOptions(c);
        break;
    case KW_SIMULATORCONTROLS: get_simulator_controls(rest, c); break;
    case KW_SIMJOYSTICKCONTROL: {
        // The simulator indexes its device state with this, so an unknown
        // name becomes the null device rather than -1.
        if (!has_token(rest))
            break;
        int device = ZOZOConfigGetStringID(rest, ZOZODeviceNames);
        c->SimulatorJoystickControl =
            device < 0 ? ZOZO_NULLDEVICE : static_cast<ZOZODevice>(device);
        break;
    }
    case KW_SIMULATORNUMWANDS: c->SimulatorNumWands = ZOZOConfigGetInt(&rest); break;
    case KW_SIMULATORVIEW: {
        float v[3];
        ZOZOConfigGetMeasureVector(&rest, v, 3);
        c->SimViewWidth = v[0];
        c->SimViewHeight = v[1];
        c->SimViewDistance = v[2];
        break;
    }
    case KW_SIMULATORCOMMANDPORT: c->SimulatorCommandPort = ZOZOConfigGetInt(&rest); break;
    case KW_NETWORK: set_name(&c->Network, rest, ZOZONetworkNames); break;
    case KW_NETWORKPORT: c->NetworkPort = ZOZOConfigGetInt(&rest); break;
    case KW_NETWORKAPPPORT: c->NetworkAppPort = ZOZOConfigGetInt(&rest); break;
    case KW_NETWORKADDRESS: take_string(&c->NetworkAddr, ZOZOConfigGetString(&rest)); break;
    case KW_NETWORKUPDATEINTERVAL: c->NetworkUpdateInterval = ZOZOConfigGetFloat(&rest); break;
    case KW_NETWORKUPDATERATE: set_network_update_rate(rest, c); break;
    case KW_NETWORKTTL: c->NetworkTTL = ZOZOConfigGetInt(&rest); break;
    case KW_NETWORKMAXUSERS: c->NetworkMaxUsers = ZOZOConfigGetInt(&rest); break;
    case KW_NETWORKCPUHOG: c->NetworkCPUHog = ZOZOConfigGetFlag(&rest); break;
    case KW_NETWORKTCPSERVER: take_string(&c->NetworkTCPServer, ZOZOConfigGetString(&rest)); break;
    case KW_NETWORKUDPHOST: take_string(&c->NetworkUDPHost, ZOZOConfigGetString(&rest)); break;
    case KW_DISTRIBUTION: set_name(&c->Distribution, rest, ZOZODistributionNames); break;
    // The global ZOZOConfigAppDistributionGiven is set only when the name is known. An unknown
    // name changes neither the field nor the global.
    case KW_APPDISTRIBUTION: {
        int value = ZOZOConfigGetStringID(rest, ZOZODistributionNames);
        if (value >= 0) {
            c->AppDistribution = static_cast<ZOZOID>(value);
            ZOZOConfigAppDistributionGiven = 1;
        }
        break;
    }
    case KW_DISTRIBNODES: c->DistribNodes = ZOZOConfigGetInt(&rest); break;
    case KW_DISTRIBID: c->DistribID = ZOZOConfigGetInt(&rest); break;
    case KW_DISTRIBTCPMASTER: take_string(&c->DistribTCPMaster, ZOZOConfigGetString(&rest)); break;
    case KW_DISTRIBTCPPORT: c->DistribTCPPort = ZOZOConfigGetInt(&rest); break;
    case KW_DISTRIBUDPMASTER: take_string(&c->DistribUDPMaster, ZOZOConfigGetString(&rest)); break;
    case KW_DISTRIBUDPPORT: c->DistribUDPPort = ZOZOConfigGetInt(&rest); break;
    case KW_DISTRIBCPUHOG: c->DistribCPUHog = ZOZOConfigGetFlag(&rest); break;
    case KW_GANGSWAP: c->GangSwap = ZOZOConfigGetFlag(&rest); break;
    case KW_SCRAMNET: c->Scramnet = ZOZOConfigGetFlag(&rest); break;
    // Two successive strings fill device slots 0 and 1. Each replaces the slot's previous value.
    case KW_SCRAMNETDEVICES:
        take_string(&c->ScramnetDevice[0], ZOZOConfigGetString(&rest));
        take_string(&c->ScramnetDevice[1], ZOZOConfigGetString(&rest));
        break;
    case KW_SCRAMNETMEMSIZE: c->ScramnetMemSize = ZOZOConfigGetInt(&rest); break;
    case KW_SCRAMNETMEMBASE: c->ScramnetMemBase = ZOZOConfigGetInt(&rest); break;
    case KW_SCRAMNETREGSIZE: c->ScramnetRegSize = ZOZOConfigGetInt(&rest); break;
    case KW_SCRAMNETREGBASE: c->ScramnetRegBase = ZOZOConfigGetInt(&rest); break;
    // Only the low 16 bits of the integer are kept. For example, 0x12345 stores 0x2345.
    case KW_SCRAMNETPREFIX:
        c->ScramnetPrefix =
            static_cast<short>(static_cast<unsigned>(ZOZOConfigGetInt(&rest)) & 0xffffu);
        break;
    case KW_SIMSCRAMKEY: c->SimScramKey = ZOZOConfigGetInt(&rest); break;
    // This changes the global debug level straight away. warnings() checks on later lines and in
    // nested files then use the new level, and a false flag sets it to the warnings level.
    case KW_VERBOSECONFIG:
        ZOZODebugConfig = ZOZOConfigGetFlag(&rest) ? ZOZO_DEBUG_VERBOSE : ZOZO_DEBUG_WARNINGS;
        break;
    // The whole remainder of the line is passed as the command. A line with only whitespace runs
    // nothing.
    case KW_EXEC:
        if (has_token(rest))
            ZOZOConfigRunCommand(rest);
        break;
    // A heap copy of the rest of the line is passed on, and it is not freed here. Whitespace-only
    // text is skipped.
    case KW_PUTENV: {
        const char *assignment = ZOZOConfigGetRestOfLine(&rest);
        if (has_token(assignment))
            ZOZOConfigPutEnv(strdup(assignment));
        break;
    }
    default: // KW_NONE, KW_TRACKING
        if (warnings())
            ZOZOFPrintf(stderr, "VURE WARNING: unknown configuration keyword \"%s\"\n", keyword);
        break;
    }
}

} // extern "C"
