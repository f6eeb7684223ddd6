// Keyboard, mouse and dial-box input: X events become entries of the live
// device table, of which the master display thread takes one snapshot per
// frame for applications to read.
#include "core/xwindow.h"

#include <X11/extensions/XInput.h>
#include <X11/keysym.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <poll.h>

#include "core/runtime.h"

extern "C" {
int *ZOZOdev = nullptr;
int *ZOZOSaveddev = nullptr;
}

namespace {

// The box's handle and event types; in the shared arena with the tables.
ZOZODialBox *dial_box = nullptr;

bool controller_has_dial_box()
{
    return ZOZOConfig && (ZOZOConfig->ControllerType == ZOZO_PC_CONTROLLER ||
                          ZOZOConfig->ControllerType == ZOZO_CUSTOM_CONTROLLER);
}

// The tables are written by one thread (the live one by the event intake of
// whichever display thread got the event, the snapshot by the master at its
// frame end) while others read them at any time: every entry is one word,
// written and read whole.
int load_word(const int *word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
void store_word(int *word, int value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

// Presses since the last snapshot, one bit per device: set by the event
// intake after the live entry, taken (and cleared) by the snapshot, a word
// of 64 devices at a time. A key or button pressed and released again
// between two snapshots would otherwise never be seen; with the latch the
// snapshot shows it down for one frame.
constexpr int kLatchWords = (ZOZO_NUM_DEVICES + 63) / 64;
uint64_t pressed_since_snapshot[kLatchWords];

// Unrolled: a cluster master takes a snapshot and copies a table for every
// frame, and a slave copies one.
void copy_table(int *to, const int *from)
{
#pragma GCC unroll 8
    for (int i = 0; i < ZOZO_NUM_DEVICES; i++)
        store_word(&to[i], load_word(&from[i]));
}

// The live table as one frame's snapshot: every entry as it stands, and
// down for any device pressed since the last one.
void take_snapshot(int *to)
{
    uint64_t latched[kLatchWords];
    bool any = false;
    for (int w = 0; w < kLatchWords; w++) {
        // A plain load first: an exchange is a locked instruction, and the
        // master takes a snapshot for every frame record.
        latched[w] = __atomic_load_n(&pressed_since_snapshot[w], __ATOMIC_RELAXED);
        if (latched[w])
            latched[w] = __atomic_exchange_n(&pressed_since_snapshot[w], 0, __ATOMIC_ACQUIRE);
        any = any || latched[w];
    }
    // Almost every frame: no press since the last snapshot.
    if (!any) {
        copy_table(to, ZOZOdev);
        return;
    }
    for (int i = 0; i < ZOZO_NUM_DEVICES; i++) {
        int value = load_word(&ZOZOdev[i]);
        if (!value && (latched[i / 64] >> (i % 64) & 1))
            value = 1;
        store_word(&to[i], value);
    }
}

void set_device(ZOZODevice device, int value)
{
    if (!ZOZOdev || device <= ZOZO_NULLDEVICE || device >= ZOZO_NUM_DEVICES)
        return;
    store_word(&ZOZOdev[device], value);
}

// A key or button going down: live entry and latch.
void press_device(ZOZODevice device)
{
    if (!ZOZOdev || device <= ZOZO_NULLDEVICE || device >= ZOZO_NUM_DEVICES)
        return;
    store_word(&ZOZOdev[device], 1);
    __atomic_fetch_or(&pressed_since_snapshot[device / 64], uint64_t{1} << (device % 64),
                      __ATOMIC_RELEASE);
}

void set_button(ZOZODevice device, bool down)
{
    if (down)
        press_device(device);
    else
        set_device(device, 0);
}

struct KeyRange {
    KeySym first, last;
    ZOZODevice device; // of the first keysym
};
const KeyRange kRanges[] = {
    {XK_a, XK_z, ZOZO_AKEY},       {XK_0, XK_9, ZOZO_ZEROKEY},        {XK_F1, XK_F12, ZOZO_F1KEY},
    {XK_KP_0, XK_KP_9, ZOZO_PAD0}, {XK_KP_F1, XK_KP_F4, ZOZO_PADPF1},
};

struct KeyPair {
    KeySym keysym;
    ZOZODevice device;
};
const KeyPair kSingles[] = {
    {XK_KP_Insert, ZOZO_PAD0},
    {XK_KP_End, ZOZO_PAD1},
    {XK_KP_Down, ZOZO_PAD2},
    {XK_KP_Next, ZOZO_PAD3},
    {XK_KP_Left, ZOZO_PAD4},
    {XK_KP_Begin, ZOZO_PAD5},
    {XK_KP_Right, ZOZO_PAD6},
    {XK_KP_Home, ZOZO_PAD7},
    {XK_KP_Up, ZOZO_PAD8},
    {XK_KP_Prior, ZOZO_PAD9},
    {XK_KP_Delete, ZOZO_PADPERIOD},
    {XK_KP_Enter, ZOZO_PADENTER},
    {XK_KP_Multiply, ZOZO_PADASTERKEY},
    {XK_KP_Add, ZOZO_PADPLUSKEY},
    {XK_KP_Separator, ZOZO_PADCOMMA},
    {XK_KP_Subtract, ZOZO_PADMINUS},
    {XK_KP_Divide, ZOZO_PADVIRGULEKEY},
    {XK_space, ZOZO_SPACEKEY},
    {XK_quotedbl, ZOZO_QUOTEKEY},
    {XK_comma, ZOZO_COMMAKEY},
    {XK_minus, ZOZO_MINUSKEY},
    {XK_period, ZOZO_PERIODKEY},
    {XK_slash, ZOZO_VIRGULEKEY},
    {XK_semicolon, ZOZO_SEMICOLONKEY},
    {XK_equal, ZOZO_EQUALKEY},
    {XK_bracketleft, ZOZO_LEFTBRACKETKEY},
    {XK_backslash, ZOZO_BACKSLASHKEY},
    {XK_bracketright, ZOZO_RIGHTBRACKETKEY},
    {XK_grave, ZOZO_ACCENTGRAVEKEY},
    {XK_BackSpace, ZOZO_BACKSPACEKEY},
    {XK_Tab, ZOZO_TABKEY},
    {XK_Linefeed, ZOZO_LINEFEEDKEY},
    {XK_Return, ZOZO_RETKEY},
    {XK_Pause, ZOZO_PAUSEKEY},
    {XK_Scroll_Lock, ZOZO_SCROLLLOCKKEY},
    {XK_Escape, ZOZO_ESCKEY},
    {XK_Delete, ZOZO_DELKEY},
    {XK_Break, ZOZO_BREAKKEY},
    {XK_Num_Lock, ZOZO_NUMLOCKKEY},
    {XK_Print, ZOZO_PRINTSCREENKEY},
    {XK_Insert, ZOZO_INSERTKEY},
    {XK_Home, ZOZO_HOMEKEY},
    {XK_End, ZOZO_ENDKEY},
    {XK_Prior, ZOZO_PAGEUPKEY},
    {XK_Next, ZOZO_PAGEDOWNKEY},
    {XK_Left, ZOZO_LEFTARROWKEY},
    {XK_Up, ZOZO_UPARROWKEY},
    {XK_Right, ZOZO_RIGHTARROWKEY},
    {XK_Down, ZOZO_DOWNARROWKEY},
    {XK_Shift_L, ZOZO_LEFTSHIFTKEY},
    {XK_Shift_R, ZOZO_RIGHTSHIFTKEY},
    {XK_Control_L, ZOZO_LEFTCTRLKEY},
    {XK_Control_R, ZOZO_RIGHTCTRLKEY},
    {XK_Caps_Lock, ZOZO_CAPSLOCKKEY},
    {XK_Alt_L, ZOZO_LEFTALTKEY},
    {XK_Alt_R, ZOZO_RIGHTALTKEY},
};

// The window receives the keyboard: it holds the focus itself, or the focus
// follows the pointer and the pointer is inside the window.
bool window_has_focus(const ZOZOXSlot *slot)
{
    if (slot->focus == slot->window)
        return true;
    if (slot->focus != PointerRoot)
        return false;
    return slot->pointerX >= 0 && slot->pointerY >= 0 && slot->pointerX < slot->width &&
           slot->pointerY < slot->height;
}

void note_pointer(ZOZOXSlot *slot, int x, int y, int root_x, int root_y)
{
    slot->pointerX = x;
    slot->pointerY = y;
    slot->pointerRootX = root_x;
    slot->pointerRootY = root_y;
    slot->pointerFresh = 1;
}

// Asks the server where the pointer is; the intake does so only when no
// event can tell it (the first frame, a focus change, the pointer outside
// a window that holds the focus itself).
void query_pointer(ZOZOXSlot *slot)
{
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask;
    if (!XQueryPointer(slot->display, slot->window, &root, &child, &rx, &ry, &wx, &wy, &mask))
        return; // on another screen
    note_pointer(slot, wx, wy, rx, ry);
    slot->pointerInside = wx >= 0 && wy >= 0 && wx < slot->width && wy < slot->height;
}

// Everything the window's own events say besides keys and buttons.
// Most frames bring no event, and an XCheck...Event that finds none reads
// and flushes the connection twice: several microseconds of system calls,
// the largest part of the runtime's own share of a short frame. So the
// intake first asks what costs less: events Xlib has queued since the last
// intake, data waiting on the connection (one poll), and, at least once a
// millisecond, Xlib and XCB's own look, which also takes events that XCB
// read along with a reply (the swap's) and kept. An event therefore reaches
// the device table at the frame where it arrives, or at worst a millisecond
// later. Requests this thread queued go out with the swap, which sends the
// connection's output.
constexpr long long kEventReadEveryNs = 1000000;

long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool events_may_wait(ZOZOXSlot *slot)
{
    Display *display = slot->display;
    if (XEventsQueued(display, QueuedAlready) > slot->eventsLeft)
        return true;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    long long now = monotonic_ns();
    if (poll(&connection, 1, 0) <= 0 && now - slot->eventsReadAt < kEventReadEveryNs)
        return false;
    slot->eventsReadAt = now;
    return XEventsQueued(display, QueuedAfterReading) > 0;
}

void take_window_event(ZOZOXSlot *slot, XEvent *event)
{
    switch (event->type) {
    case ConfigureNotify:
        slot->width = event->xconfigure.width;
        slot->height = event->xconfigure.height;
        break;
    case ReparentNotify: // a window manager framed the window anew
        ZOZOGetBaseXWindow();
        break;
    case MotionNotify:
        note_pointer(slot, event->xmotion.x, event->xmotion.y, event->xmotion.x_root,
                     event->xmotion.y_root);
        break;
    case EnterNotify:
    case LeaveNotify:
        slot->pointerInside = event->type == EnterNotify;
        note_pointer(slot, event->xcrossing.x, event->xcrossing.y, event->xcrossing.x_root,
                     event->xcrossing.y_root);
        break;
    case FocusIn:
    case FocusOut: slot->focusStale = 1; break;
    case ButtonPress:
    case ButtonRelease:
        note_pointer(slot, event->xbutton.x, event->xbutton.y, event->xbutton.x_root,
                     event->xbutton.y_root);
        ZOZOProcessXEvent(event);
        break;
    default: ZOZOProcessXEvent(event); break;
    }
}

} // namespace

extern "C" {

void ZOZOForgetDeviceTables(void)
{
    ZOZOdev = ZOZOSaveddev = nullptr;
    dial_box = nullptr;
}

void ZOZOAllocOpenGLShmem(ZOZO_ST *zozo)
{
    int *live = static_cast<int *>(ZOZOipcCalloc(zozo, ZOZO_NUM_DEVICES, sizeof(int)));
    int *saved =
        live ? static_cast<int *>(ZOZOipcCalloc(zozo, ZOZO_NUM_DEVICES, sizeof(int))) : nullptr;
    ZOZODialBox *box =
        saved ? static_cast<ZOZODialBox *>(ZOZOipcCalloc(zozo, 1, sizeof(ZOZODialBox))) : nullptr;
    if (!box) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOAllocOpenGLShmem):  shared memory allocation failed\n");
        if (!errno)
            errno = ENOMEM;
        perror("ZOZOipcCalloc");
        ZOZOTerminate(1);
        return;
    }
    ZOZOdev = live;
    ZOZOSaveddev = saved;
    dial_box = box;
}

int ZOZOgetbutton(ZOZODevice device)
{
    if (!ZOZOSaveddev || device < 0 || device >= ZOZO_NUM_DEVICES)
        return 0;
    if (device == ZOZO_CTRLKEY)
        return load_word(&ZOZOSaveddev[ZOZO_LEFTCTRLKEY]) |
               load_word(&ZOZOSaveddev[ZOZO_RIGHTCTRLKEY]);
    return load_word(&ZOZOSaveddev[device]);
}

int ZOZOgetvaluator(ZOZODevice device)
{
    if (!ZOZOSaveddev || device < 0 || device >= ZOZO_NUM_DEVICES)
        return 0;
    return load_word(&ZOZOSaveddev[device]);
}

void ZOZOSaveDevice(void)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_MASTER_DISPLAY, "ZOZOSaveDevice");
    if (ZOZOdev && ZOZOSaveddev)
        take_snapshot(ZOZOSaveddev);
}

// The master's frame record takes the snapshot in its place: the presses
// latched since the last one go with it.
void ZOZODistribGetDevice(int *buffer)
{
    if (ZOZOdev && buffer)
        take_snapshot(buffer);
}

void ZOZODistribSaveDevice(const int *buffer)
{
    if (ZOZOSaveddev && buffer)
        copy_table(ZOZOSaveddev, buffer);
}

void ZOZOHoldEscapeKey(void) { press_device(ZOZO_ESCKEY); }

ZOZODevice ZOZOXKeyToZOZODevice(KeySym keysym)
{
    for (const KeyRange &range : kRanges)
        if (keysym >= range.first && keysym <= range.last)
            return static_cast<ZOZODevice>(range.device + static_cast<int>(keysym - range.first));
    for (const KeyPair &pair : kSingles)
        if (pair.keysym == keysym)
            return pair.device;
    return ZOZO_NULLDEVICE;
}

void ZOZOProcessXEvent(XEvent *event)
{
    switch (event->type) {
    case KeyPress:
    case KeyRelease: {
        // Index 0: the unshifted symbol, so Shift+a still reads as the A key.
        KeySym keysym = XLookupKeysym(&event->xkey, 0);
        set_button(ZOZOXKeyToZOZODevice(keysym), event->type == KeyPress);
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        bool down = event->type == ButtonPress;
        switch (event->xbutton.button) {
        case Button1: set_button(ZOZO_LEFTMOUSE, down); break;
        case Button2: set_button(ZOZO_MIDDLEMOUSE, down); break;
        case Button3: set_button(ZOZO_RIGHTMOUSE, down); break;
        default: break;
        }
        break;
    }
    default: break;
    }
}

void ZOZOCheckXEvents(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !slot->window || !slot->display)
        return;
    Display *display = slot->display;
    Window window = slot->window;

    if (events_may_wait(slot)) {
        XEvent event;
        // Keys and buttons, and what keeps size, pointer and focus known
        // without asking the server.
        while (XCheckWindowEvent(display, window, ZOZO_WINDOW_EVENT_MASK, &event))
            take_window_event(slot, &event);
        // Decorated windows ask for WM_DELETE_WINDOW; such requests are taken
        // off the queue so it never grows, and the run goes on.
        while (XCheckTypedWindowEvent(display, window, ClientMessage, &event))
            ZOZOFPrintf(stderr, "VURE WARNING: window close request ignored; stop the program "
                                "from the application\n");
        // Every frame draws the whole window, so exposures need nothing; the
        // one of the window's mapping would otherwise stay queued for good
        // and make every frame look through the queue.
        while (XCheckTypedWindowEvent(display, window, Expose, &event)) {
        }
        if (controller_has_dial_box())
            ZOZODBCheckEvents(display, window);
        // What is left belongs to no one here (another window's, or the
        // application's own): only more than that is news.
        slot->eventsLeft = XEventsQueued(display, QueuedAlready);
    }

    if (slot->focusStale) {
        Window focus;
        int revert;
        XGetInputFocus(display, &focus, &revert);
        slot->focus = focus;
        slot->focusStale = 0;
        query_pointer(slot); // the pointer may have stood still while the focus came
    } else if (slot->focus == window && !slot->pointerInside) {
        query_pointer(slot); // no motion events reach us from outside the window
    }

    if (ZOZOdev && slot->pointerFresh && window_has_focus(slot)) {
        set_device(ZOZO_MOUSEWINX, slot->pointerX);
        set_device(ZOZO_MOUSEWINY, slot->height - slot->pointerY);
        set_device(ZOZO_MOUSEX, slot->pointerRootX);
        set_device(ZOZO_MOUSEY, DisplayHeight(display, slot->screen) - slot->pointerRootY);
        slot->pointerFresh = 0;
    }
}

void ZOZODBInit(Display *display, Window window)
{
    if (!dial_box)
        return;
    int opcode, event_base, error_base;
    XDevice *device = nullptr;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
        int count = 0;
        XDeviceInfo *devices = XListInputDevices(display, &count);
        for (int i = 0; i < count; i++) {
            if (!devices[i].name || std::strcmp(devices[i].name, "dial+buttons") != 0)
                continue;
            // The last device of that name wins.
            if (device)
                XCloseDevice(display, device);
            device = XOpenDevice(display, devices[i].id);
        }
        if (devices)
            XFreeDeviceList(devices);
    }
    if (!device) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZODBInit): No dial & button box attached to this display\n");
        return;
    }
    XEventClass classes[3];
    int n = 0;
    for (int i = 0; i < device->num_classes; i++) {
        int base = device->classes[i].event_type_base;
        XID id = device->device_id;
        if (device->classes[i].input_class == ValuatorClass) {
            dial_box->motionType = base;
            classes[n++] = static_cast<XEventClass>((id << 8) | static_cast<XID>(base));
        } else if (device->classes[i].input_class == ButtonClass && n < 2) {
            dial_box->pressType = base;
            dial_box->releaseType = base + 1;
            classes[n++] = static_cast<XEventClass>((id << 8) | static_cast<XID>(base));
            classes[n++] = static_cast<XEventClass>((id << 8) | static_cast<XID>(base + 1));
        }
        if (n >= 3)
            break;
    }
    dial_box->device = device;
    XSelectExtensionEvent(display, window, classes, n);
}

void ZOZODBCheckEvents(Display *display, Window window)
{
    if (!dial_box || !dial_box->device)
        return;
    XDevice *device = static_cast<XDevice *>(dial_box->device);
    XEvent event;
    if (dial_box->motionType) {
        while (XCheckTypedWindowEvent(display, window, dial_box->motionType, &event)) {
            auto *motion = reinterpret_cast<XDeviceMotionEvent *>(&event);
            if (motion->deviceid != device->device_id || motion->axes_count < 1)
                continue;
            int axis = motion->first_axis;
            set_device(axis >= 0 && axis <= 8 ? static_cast<ZOZODevice>(ZOZO_DIAL0 + axis)
                                              : ZOZO_NULLDEVICE,
                       motion->axis_data[0]);
        }
    }
    for (int type : {dial_box->pressType, dial_box->releaseType}) {
        if (!type)
            continue;
        while (XCheckTypedWindowEvent(display, window, type, &event)) {
            auto *button = reinterpret_cast<XDeviceButtonEvent *>(&event);
            unsigned b = button->button;
            set_button(b >= 1 && b <= 32 ? static_cast<ZOZODevice>(ZOZO_BUT110 + (b - 1))
                                         : ZOZO_NULLDEVICE,
                       type == dial_box->pressType);
        }
    }
}

} // extern "C"
