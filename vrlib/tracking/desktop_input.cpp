// Input without tracking hardware besides the simulator: the mouse tracker,
// which places head or wand straight from the pointer, and the mouse, custom
// and PC controllers.
#include "tracking/tracker_data.h"

#include "zozo_display.h"

namespace {

// The pointer field the mouse tracker assumes, in pixels (last index).
constexpr float kFieldRight = 1279.0f;
// Pixel indices of the last column and row, so 0 maps to one end of a range and these values map
// to the other.
constexpr float kFieldTop = 1023.0f;

// The last pointer position each mode used. Moving in one mode keeps the other axes where they
// were left. Every field starts at 639.
struct PointerMemory {
    float x = 639.0f, y = 639.0f, depth = 639.0f, rx = 639.0f, ry = 639.0f, unused = 639.0f;
};

// One pointer-driven sensor. Touched only by the thread that runs the back end.
struct MouseSensor {
    float x = 0.0f, y = 5.0f, z = 0.0f;
    float azim = 0.0f, elev = 0.0f, roll = 0.0f;
    PointerMemory p;
};

// Head and wand keep their poses across calls; `ZOZOInitMouseTracking` resets both.
MouseSensor mouse_head, mouse_wand;

// Mode 3 turns the pointer into orientation. X=0 gives azim 90 and X=1279 gives azim -90; Y=0
// gives elev -90 and Y=1023 gives elev 90. Modes 1 and 2 set position from the stored pointer
// values. With width 10, a pointer x of 1279 gives 1.5*(10-5) = 7.5, and 639.5 gives about 0.
void place(MouseSensor &s, int mode, int X, int Y)
{
    float width = ZOZOConfig->ZOZOWidth, height = ZOZOConfig->ZOZOHeight;
    if (mode == 3) {
        s.p.rx = static_cast<float>(X), s.p.ry = static_cast<float>(Y);
        s.azim = 90.0f - 180.0f * X / kFieldRight;
        s.elev = 180.0f * Y / kFieldTop - 90.0f;
        s.roll = 0.0f;
        return;
    }
    if (mode == 1) {
        s.p.x = static_cast<float>(X), s.p.y = static_cast<float>(Y);
    } else {
        s.p.y = static_cast<float>(Y), s.p.depth = static_cast<float>(X);
    }
    s.x = 1.5f * (s.p.x * width / kFieldRight - 0.5f * width);
    s.y = s.p.y * height / kFieldTop;
    s.z = 1.5f * (s.p.depth * width / kFieldRight - 0.5f * width);
}

void copy_pose(const MouseSensor &m, ZOZO_SENSOR_ST &s)
{
    s.x = m.x, s.y = m.y, s.z = m.z;
    s.azim = m.azim, s.elev = m.elev, s.roll = m.roll;
}

} // namespace

extern "C" {

int ZOZOInitMouseTracking(ZOZO_ST *)
{
    mouse_head = MouseSensor{};
    mouse_wand = MouseSensor{};
    return 1;
}

// Alt selects orientation, Shift alone selects depth, and otherwise x and height are used. Caps
// Lock moves the wand instead of the head. `raw` must hold at least two sensors: the head first,
// then the wand.
int ZOZOGetMouseTracking(ZOZO_ST *, ZOZO_SENSOR_ST *raw)
{
    int mode = 1;
    if (ZOZOgetbutton(ZOZO_LEFTALTKEY) || ZOZOgetbutton(ZOZO_RIGHTALTKEY))
        mode = 3;
    else if (ZOZOgetbutton(ZOZO_LEFTSHIFTKEY))
        mode = 2;
    MouseSensor &moved = ZOZOgetbutton(ZOZO_CAPSLOCKKEY) ? mouse_wand : mouse_head;
    place(moved, mode, ZOZOgetvaluator(ZOZO_MOUSEX), ZOZOgetvaluator(ZOZO_MOUSEY));

    ZOZO_SENSOR_ST head{};
    copy_pose(mouse_head, head);
    ZOZOGetTimestamp(&head.timestamp);
    // The wand hangs off the head: a fifth of its own field, shifted.
    ZOZO_SENSOR_ST wand{};
    copy_pose(mouse_wand, wand);
    // With the default wand at y=5 and the head at y=5, wand.y = 1 + 5 - 2.5 = 3.5. The wand keeps
    // its own orientation and does not take the head's.
    wand.x = mouse_wand.x / 5.0f + mouse_head.x - 2.5f;
    wand.y = mouse_wand.y / 5.0f + mouse_head.y - 2.5f;
    wand.z = mouse_wand.z / 5.0f + mouse_head.z - 2.5f;
    wand.timestamp = head.timestamp;
    raw[0] = head;
    raw[1] = wand;
    return 1;
}

// Only the three buttons are written; valuators are left as they were, matching the counts of 3
// and 0 below.
void ZOZOReadMouseController(ZOZO_ST *, ZOZO_CONTROLLER_ST *controller)
{
    controller->button[0] = ZOZOgetbutton(ZOZO_LEFTMOUSE);
    controller->button[1] = ZOZOgetbutton(ZOZO_MIDDLEMOUSE);
    controller->button[2] = ZOZOgetbutton(ZOZO_RIGHTMOUSE);
}

int ZOZONumMouseButtons(ZOZO_ST *) { return 3; }
int ZOZONumMouseValuators(ZOZO_ST *) { return 0; }

void ZOZOReadCustomController(ZOZO_ST *zozo, ZOZO_CONTROLLER_ST *controller)
{
    ZOZO_CONFIG_ST *c = zozo->config;
    int buttons = c->ControllerButtonsCount;
    // A count above the maximum is cut down to it; a zero or negative count reads nothing.
    if (buttons > ZOZO_MAX_BUTTONS)
        buttons = ZOZO_MAX_BUTTONS;
    for (int i = 0; i < buttons; i++)
        controller->button[i] = ZOZOgetbutton(c->ControllerButtons[i]);
    int valuators = c->ControllerValuatorsCount;
    if (valuators > ZOZO_MAX_VALUATORS)
        valuators = ZOZO_MAX_VALUATORS;
    for (int i = 0; i < valuators; i++) {
        int v = ZOZOgetvaluator(c->ControllerValuators[i]);
        int lo = c->ControllerValuatorsMin[i], hi = c->ControllerValuatorsMax[i];
        // An empty range has no middle; such a valuator reads as centred.
        controller->valuator[i] =
            hi == lo ? 0.0f
                     : 2.0f * static_cast<float>(v - lo) / static_cast<float>(hi - lo) - 1.0f;
    }
}

int ZOZONumCustomButtons(ZOZO_ST *zozo) { return zozo->config->ControllerButtonsCount; }
int ZOZONumCustomValuators(ZOZO_ST *zozo) { return zozo->config->ControllerValuatorsCount; }

void ZOZOReadPCController(ZOZO_ST *, ZOZO_CONTROLLER_ST *controller)
{
    controller->button[0] = ZOZOgetbutton(ZOZO_BUT110);
    controller->button[1] = ZOZOgetbutton(ZOZO_BUT111);
    controller->button[2] = ZOZOgetbutton(ZOZO_BUT112);
    // A dial reading of 0 to 255 maps to -1 to 1, with 127.5 as the centre.
    controller->valuator[0] = (ZOZOgetvaluator(ZOZO_DIAL0) - 127.5f) / 127.5f;
    controller->valuator[1] = (ZOZOgetvaluator(ZOZO_DIAL1) - 127.5f) / 127.5f;
}

int ZOZONumPCButtons(ZOZO_ST *) { return 3; }
int ZOZONumPCValuators(ZOZO_ST *) { return 2; }

} // extern "C"
