// The simulator view's settings and the three ways to change them: runtime
// options, the simulator window's keys, and UDP command datagrams.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tracking/simdata.h"
#include "tracking/tracker_data.h"
#include "zozo_config.h"
#include "zozo_geometry.h"

#include "zozo_display.h"

namespace {

// Room for one datagram's text: a longer datagram is cut to this many bytes by recv, and the
// buffer adds one byte for the closing NUL.
constexpr int kCommandBytes = 1023;
constexpr int kWordBytes = 64; // each word keeps at most 63 characters

// Indices into ZOZOConfig->SimulatorControls and previous_state, so their order must match the
// configuration's control table. Each also selects one case in act().
enum SimControl {
    kHelp,
    kMode0,
    kMode1,
    kMode2,
    kToggleTiming,
    kToggleStats,
    kToggleWand,
    kToggleUser,
    kToggleOutline,
    kToggleBlackout,
    kTiltUp,
    kTiltDown,
    kTurnLeft,
    kTurnRight,
    kResetView,
    kZoomOut,
    kZoomIn,
    kWallFront,
    kWallLeft,
    kWallFloor,
    kWallRight,
    kDesk,
    kRoom
};

// Remembered key states of the edge-triggered controls; one set for the
// process, shared by all simulator channels (display threads). Each is
// swapped in one atomic step, so a press acts once however many simulator
// channels see it.
int previous_state[ZOZO_NUM_SIM_CONTROLS];

// The outside-view rotation is sixteen words changed together.
class RotationLock {
  public:
    // A lock handle of 0 means there is no lock: before ZOZOipcNewLock has been called, or after
    // ZOZOSimCleanup. The guard then does nothing.
    explicit RotationLock(_ZOZOsimdata *sim) : sim_(sim)
    {
        if (sim_->lock)
            ZOZOipcSetLock(ZOZOptr, sim_->lock);
    }
    ~RotationLock()
    {
        if (sim_->lock)
            ZOZOipcUnsetLock(ZOZOptr, sim_->lock);
    }
    // Not copyable, so each guard releases the lock exactly once.
    RotationLock(const RotationLock &) = delete;
    RotationLock &operator=(const RotationLock &) = delete;

  private:
    _ZOZOsimdata *sim_;
};

// The settings are read by other threads (the projection, ZOZOSetOption's
// caller, applications) without a lock; each is written as one whole word.
void put(int *field, int value) { __atomic_store_n(field, value, __ATOMIC_RELAXED); }
// __atomic_store_n accepts only integer and pointer types, so the float goes through the generic
// form, which takes a pointer to the value.
void put(float *field, float value) { __atomic_store(field, &value, __ATOMIC_RELAXED); }
// The negation turns any nonzero value into 0 and 0 into 1. A setting of 5 written by a command
// toggles to 0, then to 1.
void toggle(int *field) { put(field, !__atomic_load_n(field, __ATOMIC_RELAXED)); }

// The indices with i % 5 == 0 are 0, 5, 10 and 15, which are the diagonal of a 4x4 matrix in
// either storage order.
void set_identity(float m[16])
{
    for (int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The matrix glRotatef(degrees, axis) would apply.
void rotation(float degrees, char axis, float r[16])
{
    // Any axis other than 'x' gets the y-axis rotation, and act() passes only 'x' and 'y'. One
    // degree becomes a ≈ 0.01745 radians.
    set_identity(r);
    float a = degrees * 0.01745329f;
    float c = std::cos(a), s = std::sin(a);
    if (axis == 'x') {
        r[5] = c, r[6] = s, r[9] = -s, r[10] = c;
    } else {
        r[0] = c, r[2] = -s, r[8] = s, r[10] = c;
    }
}

// m <- m·r (r applied first), and m <- r·m.
void multiply_after(float m[16], const float r[16])
{
    // The product goes to a temporary because m is read for every one of the sixteen sums. Writing
    // into m directly would mix old and new entries.
    float out[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += r[4 * i + k] * m[4 * k + j];
            out[4 * i + j] = sum;
        }
    memcpy(m, out, sizeof(out));
}

void multiply_before(float m[16], const float r[16])
{
    float out[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += m[4 * i + k] * r[4 * k + j];
            out[4 * i + j] = sum;
        }
    memcpy(m, out, sizeof(out));
}

// The wall is stored before the reinit request, so ZOZOSimDeskMode, called just after, already
// sees the new wall.
void set_view_wall(_ZOZOsimdata *sim, ZOZO_WALL_ID wall, bool reinit_tracking)
{
    put(&sim->viewWall, wall);
    // Desk mode as this channel sees it now: the wands are put on the desk
    // when the view is the desk's.
    if (reinit_tracking && ZOZOptr)
        ZOZOSimRequestReinit(sim, ZOZOSimDeskMode());
}

// r applied to the outside view, before or after what it holds.
void turn_outside_view(_ZOZOsimdata *sim, float degrees, char axis, bool before)
{
    float r[16];
    rotation(degrees, axis, r);
    // The lock is taken only around the multiply. The rotation matrix r is built before it, so the
    // lock is held briefly.
    RotationLock lock(sim);
    if (before)
        multiply_before(sim->outsideRotation, r);
    else
        multiply_after(sim->outsideRotation, r);
}

// Each control acts once per call. Repetition while a key is held comes from
// ZOZOSimCheckViewControls calling this every frame.
void act(_ZOZOsimdata *sim, int control)
{
    switch (control) {
    case kHelp: ZOZOSimPrintHelp(); break;
    case kMode0: put(&sim->viewMode, 0); break;
    case kMode1: put(&sim->viewMode, 1); break;
    case kMode2: put(&sim->viewMode, 2); break;
    case kToggleTiming: toggle(&sim->drawTiming); break;
    case kToggleStats: toggle(&sim->drawStats); break;
    case kToggleWand: toggle(&sim->drawWand); break;
    case kToggleUser: toggle(&sim->drawUser); break;
    case kToggleOutline: toggle(&sim->drawOutline); break;
    case kToggleBlackout: toggle(&sim->blackout); break;
    // The tilt multiplies as r·m and the turn as m·r, so the two compose on opposite sides of the
    // stored rotation.
    case kTiltUp: turn_outside_view(sim, 1.0f, 'x', true); break;
    case kTiltDown: turn_outside_view(sim, -1.0f, 'x', true); break;
    case kTurnLeft: turn_outside_view(sim, 1.0f, 'y', false); break;
    case kTurnRight: turn_outside_view(sim, -1.0f, 'y', false); break;
    // The reset holds the rotation lock while it restores both the identity rotation and the
    // default distance, the same values ZOZOInitSimData sets.
    case kResetView: {
        RotationLock lock(sim);
        set_identity(sim->outsideRotation);
        put(&sim->outsideDistance, ZOZOConvertToZOZOUnits(-10.0f, ZOZO_FEET));
        break;
    }
    // Each call moves the camera by a thirtieth of 10 feet. Holding the key for 30 frames
    // therefore moves it 10 feet.
    case kZoomOut:
        put(&sim->outsideDistance,
            sim->outsideDistance + ZOZOConvertToZOZOUnits(10.0f, ZOZO_FEET) / 30.0f);
        break;
    case kZoomIn:
        put(&sim->outsideDistance,
            sim->outsideDistance - ZOZOConvertToZOZOUnits(10.0f, ZOZO_FEET) / 30.0f);
        break;
    // The four walls only change what is drawn. Desk and Room also ask for the simulated sensors
    // to be re-initialised.
    case kWallFront: set_view_wall(sim, ZOZO_FRONT_WALL, false); break;
    case kWallLeft: set_view_wall(sim, ZOZO_LEFT_WALL, false); break;
    case kWallFloor: set_view_wall(sim, ZOZO_FLOOR_WALL, false); break;
    case kWallRight: set_view_wall(sim, ZOZO_RIGHT_WALL, false); break;
    case kDesk: set_view_wall(sim, ZOZO_SCREEN7_WALL, true); break;
    case kRoom: set_view_wall(sim, ZOZO_FRONT_WALL, true); break;
    default: break;
    }
}

// A control counts as up when there is no configuration or when its configured device falls
// outside (ZOZO_NULLDEVICE, ZOZO_NUM_DEVICES).
bool device_down(int control)
{
    if (!ZOZOConfig)
        return false;
    int device = ZOZOConfig->SimulatorControls[control];
    if (device <= ZOZO_NULLDEVICE || device >= ZOZO_NUM_DEVICES)
        return false;
    return ZOZOgetbutton(static_cast<ZOZODevice>(device)) != 0;
}

// Copies the next whitespace-separated word of text[*pos..length) into word
// (cut to kWordBytes - 1 characters); false when there is none.
bool next_word(const char *text, size_t length, size_t *pos, char word[kWordBytes])
{
    // Scanning stops at length or at a NUL, whichever comes first. For "  mode 2" the first call
    // skips two spaces, copies "mode" and leaves *pos at 6.
    size_t i = *pos;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    if (i >= length || text[i] == '\0')
        return false;
    size_t n = 0;
    while (i < length && text[i] != '\0' && !std::isspace(static_cast<unsigned char>(text[i]))) {
        // Characters past the 63rd are still consumed but not stored, so the next call starts at
        // the following word.
        if (n < kWordBytes - 1)
            word[n++] = text[i];
        i++;
    }
    word[n] = '\0';
    *pos = i;
    return true;
}

// Leading digits are enough. "12abc" gives 12; only a word with no number at all is refused.
bool parse_int(const char *word, int *value)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(word, &end, 10);
    // The explicit bounds matter where long is wider than int: "3000000000" parses as a long but
    // is refused here.
    if (end == word || errno == ERANGE || v < -2147483647L - 1 || v > 2147483647L)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Like parse_int, this takes a leading number and ignores whatever follows it, so "1.5x" gives
// 1.5.
bool parse_float(const char *word, float *value)
{
    char *end = nullptr;
    float v = strtof(word, &end);
    if (end == word)
        return false;
    *value = v;
    return true;
}

} // namespace

extern "C" {

// The arena is zeroed by the calloc, then filled with the defaults. zozo->sim is set last, so the
// arena is only reachable once it is complete.
void ZOZOInitSimData(ZOZO_ST *zozo)
{
    auto *sim = static_cast<_ZOZOsimdata *>(ZOZOipcCalloc(zozo, 1, sizeof(_ZOZOsimdata)));
    if (!sim) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInitSimData): shared calloc failed\n");
        perror("ZOZOipcCalloc");
        // ZOZOTerminate(1) is called on failure; the return after it keeps the function from
        // touching a null sim.
        ZOZOTerminate(1);
        return;
    }
    put(&sim->viewMode, 1);
    sim->drawWand = 1;
    sim->drawUser = 1;
    sim->blackout = 0;
    sim->drawOutline = 1;
    sim->drawTiming = 0;
    sim->drawStats = 0;
    sim->outsideDistance = ZOZOConvertToZOZOUnits(-10.0f, ZOZO_FEET);
    sim->viewWall = ZOZO_FRONT_WALL;
    // Without a configuration the port is 0, which ZOZOSimCheckInput treats as no command socket.
    sim->commandPort = zozo->config ? zozo->config->SimulatorCommandPort : 0;
    sim->commandSocket = -1;
    set_identity(sim->outsideRotation);
    sim->lock = ZOZOipcNewLock();
    sim->reinitRequest = 0;
    zozo->sim = sim;
}

// Only the lock is released here. The arena stays, and its lock handle is set to 0 so that any
// later RotationLock skips locking.
void ZOZOSimCleanup(ZOZO_ST *zozo)
{
    if (!zozo || !zozo->sim)
        return;
    if (zozo->sim->lock)
        ZOZOipcFreeLock(zozo, zozo->sim->lock);
    zozo->sim->lock = 0;
}

// The copy is taken under the lock, so the caller never gets a matrix with half of a rotation
// applied.
void ZOZOSimOutsideRotation(_ZOZOsimdata *sim, float out[16])
{
    RotationLock lock(sim);
    memcpy(out, sim->outsideRotation, 16 * sizeof(float));
}

void ZOZOSimCheckInput(_ZOZOsimdata *sim)
{
    // One simulator channel claims the socket and opens it; the others skip
    // it meanwhile and read from it once it is there.
    int unopened = -1;
    // Only a thread that finds -1 can swap in -3, so exactly one opens the socket. A -2 left by a
    // failure is never claimed again, and no retry follows.
    if (sim->commandPort >= 1 &&
        __atomic_compare_exchange_n(&sim->commandSocket, &unopened, -3, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        ZOZOSimCreateCommandSocket(sim);
    // Commands are handled first, then edge-triggered keys, then held keys, each within the same
    // frame.
    ZOZOSimCheckNetworkCommands(sim);
    ZOZOSimCheckToggleKeys(sim);
    ZOZOSimCheckViewControls(sim);
}

void ZOZOSimCreateCommandSocket(_ZOZOsimdata *sim)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR: failed to create UDP socket for simulator commands\n");
        perror("socket");
        put(&sim->commandSocket, -2);
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is narrowed to 16 bits for htons; bind listens on every local IPv4 address.
    addr.sin_port = htons(static_cast<uint16_t>(sim->commandPort));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ZOZOFPrintf(stderr, "VURE ERROR: failed to bind simulator command socket to port %d\n",
                    sim->commandPort);
        perror("bind");
        close(fd);
        put(&sim->commandSocket, -2);
        return;
    }
    // A non-blocking socket makes the read loop end with EAGAIN instead of stalling the display
    // thread. FD_CLOEXEC keeps the descriptor out of programs started by exec.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Published to the other simulator channels once it is ready to read.
    __atomic_store_n(&sim->commandSocket, fd, __ATOMIC_RELEASE);
}

void ZOZOSimCheckNetworkCommands(_ZOZOsimdata *sim)
{
    // The acquire load pairs with the release store in ZOZOSimCreateCommandSocket. Every negative
    // state (-1, -2, -3) skips reading.
    int fd = __atomic_load_n(&sim->commandSocket, __ATOMIC_ACQUIRE);
    if (fd < 0)
        return;
    char buffer[kCommandBytes + 1];
    // The loop drains every datagram waiting this frame, one command per datagram.
    for (;;) {
        ssize_t n = recv(fd, buffer, kCommandBytes, 0);
        if (n < 0)
            break; // EAGAIN: nothing pending; anything else: try again next frame
        // n is at most kCommandBytes, so the NUL always fits. An empty datagram has no keyword and
        // does nothing.
        buffer[n] = '\0';
        ZOZOSimExecuteCommand(sim, buffer, static_cast<size_t>(n));
    }
}

// Keywords are matched without regard to case, and an unknown keyword is ignored. A missing or
// non-numeric value leaves the setting as it was.
void ZOZOSimExecuteCommand(_ZOZOsimdata *sim, const char *text, size_t length)
{
    char keyword[kWordBytes], value[kWordBytes];
    size_t pos = 0;
    if (!next_word(text, length, &pos, keyword))
        return;
    bool has_value = next_word(text, length, &pos, value);
    int iv = 0;
    auto is = [&](const char *k) { return strcasecmp(keyword, k) == 0; };
    // Integer settings are stored as given, with no range check: "mode 7" stores 7.
    auto int_value = [&](int *field) {
        if (has_value && parse_int(value, &iv))
            put(field, iv);
    };
    if (is("help")) {
        ZOZOSimPrintHelp();
    } else if (is("timing")) {
        int_value(&sim->drawTiming);
    } else if (is("wand")) {
        int_value(&sim->drawWand);
    } else if (is("user")) {
        int_value(&sim->drawUser);
    } else if (is("outline")) {
        int_value(&sim->drawOutline);
    } else if (is("blackout")) {
        int_value(&sim->blackout);
    } else if (is("mode")) {
        int_value(&sim->viewMode);
    } else if (is("wall")) {
        // The "wall" command only changes the view. Unlike "device", it never asks for the sensors
        // to be re-initialised, and a name ZOZOWallID rejects changes nothing.
        if (has_value) {
            ZOZO_WALL_ID wall = ZOZOWallID(value);
            if (wall != ZOZO_BOGUS_WALL)
                put(&sim->viewWall, wall);
        }
    } else if (is("device")) {
        if (has_value && strcasecmp(value, "zozo") == 0)
            set_view_wall(sim, ZOZO_FRONT_WALL, true);
        else if (has_value && strcasecmp(value, "desk") == 0)
            set_view_wall(sim, ZOZO_SCREEN7_WALL, true);
    } else if (is("outsidedist")) {
        float fv;
        if (has_value && parse_float(value, &fv))
            put(&sim->outsideDistance, fv);
    } else if (is("matrix")) {
        // The keyword and the word after it are skipped; the sixteen numbers
        // that follow fill the matrix column by column. A short or malformed
        // list changes nothing.
        size_t p = 0;
        char word[kWordBytes];
        next_word(text, length, &p, word);
        next_word(text, length, &p, word);
        float m[16];
        int count = 0;
        // The loop stops at the first word that is not a number, so the count reaches 16 only when
        // all sixteen values parse.
        while (count < 16 && next_word(text, length, &p, word) && parse_float(word, &m[count]))
            count++;
        if (count == 16) {
            RotationLock lock(sim);
            memcpy(sim->outsideRotation, m, sizeof(m));
        }
    }
}

void ZOZOSimCheckToggleKeys(_ZOZOsimdata *sim)
{
    // Only the two simulator walls read the keys, so a display thread for a real wall never fires
    // them.
    int wall = ZOZOWallTLS[ZOZOUniqueIndex()];
    if (wall != ZOZO_SIMULATOR_WALL && wall != ZOZO_SIMULATOR1_WALL)
        return;
    // Holding a toggle key acts once: the swap returns the previous state, and act runs only on
    // the change from 0 to 1.
    static const int order[] = {kHelp,       kToggleTiming,  kToggleStats,    kToggleWand,
                                kToggleUser, kToggleOutline, kToggleBlackout, kMode1,
                                kMode2,      kMode0,         kWallFront,      kWallLeft,
                                kWallFloor,  kWallRight,     kDesk,           kRoom};
    for (int control : order) {
        int down = device_down(control) ? 1 : 0;
        // The exchange reads and writes in one atomic step. Two threads that see the same press
        // cannot both find the old state 0.
        int was = __atomic_exchange_n(&previous_state[control], down, __ATOMIC_ACQ_REL);
        if (down && !was)
            act(sim, control);
    }
}

// These controls are level-triggered and have no previous_state: each frame the key stays down
// repeats the step, for example one more degree of tilt.
void ZOZOSimCheckViewControls(_ZOZOsimdata *sim)
{
    static const int order[] = {kTiltDown,  kTiltUp, kTurnRight, kTurnLeft,
                                kResetView, kZoomIn, kZoomOut};
    for (int control : order)
        if (device_down(control))
            act(sim, control);
}

void ZOZOSimPrintHelp(void)
{
    // One print of the whole text: the application's threads may print
    // meanwhile, and a line of theirs must not land inside the help.
    static const char text[] = "\nSimulator tracking controls:\n"
                               "    CTRL +mouse to move wand left,right,forward,backward\n"
                               "    SHIFT+mouse to move wand left,right,up,down\n"
                               "    ALT  +mouse to rotate wand\n"
                               "     < and > to roll wand\n\n"
                               "          arrow keys to move left/right/forward/backward\n"
                               "    SHIFT+arrow keys to move left/right/up/down\n"
                               "    ALT  +arrow keys to rotate or tilt head\n\n"
                               "    HOME to reset wand in front of you\n"
                               "    P key to reset head and wand\n"
                               "\nSimulator wand controls:\n"
                               "    mouse buttons control wand buttons\n"
                               "    SPACE+mouse to control joystick\n"
                               "\nSimulator display controls:\n"
                               "    0  for wall view\n"
                               "    1  for perspective view\n"
                               "    2  for outside view\n"
                               "    W to toggle wand display\n"
                               "    U to toggle user (head) display\n"
                               "    INSERT to toggle VURE outline\n"
                               "    DEL to toggle blackout of right, back, and ceiling walls\n"
                               "    keypad arrows (2/4/6/8) to rotate outside view\n"
                               "    keypad +/- to zoom outside view\n"
                               "    keypad 5 to reset outside view\n\n"
                               "    D  for Desk mode (for outline & blackout)\n"
                               "    C  for VURE mode (for outline & blackout)\n";
    // The text goes through "%s", so the library never reads it as a format string.
    ZOZOPrintf("%s", text);
}

} // extern "C"
