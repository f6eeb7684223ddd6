// The X side of a display thread, on a private Xvfb server: where windows
// land, what the window manager is told, and keys and buttons injected with
// XTest coming back through the device snapshot. A second connection plays
// the user and checks what the server really has.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstring>
#include <string>

#include "core/runtime.h"
#include "core/xwindow.h"
#include "zozo_ogl.h"

namespace {

// These are the device tables the library reads and writes through ZOZOdev and ZOZOSaveddev. As
// the tests below show, ZOZOgetbutton sees a change only after ZOZOSaveDevice has run.
int live[ZOZO_NUM_DEVICES];
int saved[ZOZO_NUM_DEVICES];

TEST(KeyMap, MapsExactly118KeysymsAndUsesOnlyUnshiftedOnes)
{
    int mapped = 0;
    // Counts every keysym in the 16-bit range that maps to a device.
    for (KeySym k = 0; k <= 0xFFFF; k++)
        if (ZOZOXKeyToZOZODevice(k) != ZOZO_NULLDEVICE)
            mapped++;
    EXPECT_EQ(mapped, 118);
    struct Case {
        KeySym keysym;
        ZOZODevice device;
    } cases[] = {
        {XK_a, ZOZO_AKEY},
        {XK_z, ZOZO_ZKEY},
        {XK_A, ZOZO_NULLDEVICE},
        {XK_0, ZOZO_ZEROKEY},
        {XK_9, ZOZO_NINEKEY},
        {XK_F12, ZOZO_F12KEY},
        {XK_KP_Home, ZOZO_PAD7},
        {XK_KP_9, ZOZO_PAD9},
        {XK_KP_Delete, ZOZO_PADPERIOD},
        {XK_KP_Decimal, ZOZO_NULLDEVICE},
        {XK_KP_F4, ZOZO_PADPF4},
        {XK_quotedbl, ZOZO_QUOTEKEY},
        {XK_apostrophe, ZOZO_NULLDEVICE},
        {XK_Escape, ZOZO_ESCKEY},
        {XK_Delete, ZOZO_DELKEY},
        {XK_Control_R, ZOZO_RIGHTCTRLKEY},
        {XK_Prior, ZOZO_PAGEUPKEY},
        {XK_Alt_R, ZOZO_RIGHTALTKEY},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZOZOXKeyToZOZODevice(c.keysym), c.device) << std::hex << c.keysym;
}

TEST(VisualRelaxation, GivesUpAccumulationThenStencilThenAlphaAndStereoLast)
{
    ZOZOOptions[11] = 8; // stencil
    ZOZOOptions[12] = 8; // accumulation
    int list[32];
    // Asks for a stereo visual with the stencil and accumulation sizes set above, and returns how
    // many entries were written to the list.
    int count = ZOZOVisualAttributes(1, list);
    // The options are reset at once so that later tests do not inherit them, even if an
    // expectation below fails.
    ZOZOOptions[11] = ZOZOOptions[12] = 0;
    EXPECT_EQ(count, 12 + 8 + 2 + 1 + 1);
    const char *expected[] = {"removing accumulation alpha\n",
                              "removing accumulation red\n",
                              "removing accumulation green\n",
                              "removing accumulation blue\n",
                              "removing stencil\n",
                              "removing alpha\n",
                              "switching to monoscopic\n"};
    // Each call removes one feature, in the order listed, prints a warning naming it, and returns
    // 1.
    for (const char *step : expected) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ZOZORemoveVisualAttribute(list, count), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("VURE Warning: Failed to get requested visual; ") + step);
    }
    // When nothing removable is left, the call returns 0 and the warning names no step.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZOZORemoveVisualAttribute(list, count), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VURE Warning: Failed to get requested visual; \n");
    // What is never given up is still asked for.
    for (int attribute : {GLX_DOUBLEBUFFER, GLX_RGBA, GLX_RED_SIZE, GLX_DEPTH_SIZE})
        EXPECT_NE(std::find(list, list + count, attribute), list + count);
}

class XWindow : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The tables are zeroed and handed to the library before any window exists, so that each
        // test starts with every device up.
        std::memset(live, 0, sizeof live);
        std::memset(saved, 0, sizeof saved);
        ZOZOdev = live;
        ZOZOSaveddev = saved;
        // This is a separate connection to the same server, used to inject input and read back
        // what the server holds.
        user_ = XOpenDisplay(nullptr);
        ASSERT_NE(user_, nullptr) << "needs an X server";
        // The screen height is needed to turn the library's bottom-left origin into X's top-left
        // coordinates.
        screenHeight_ = DisplayHeight(user_, DefaultScreen(user_));
    }
    void TearDown() override
    {
        // Closing here means a failed assertion does not leave the window open for the next test.
        ZOZOCloseWindow();
        if (user_)
            XCloseDisplay(user_);
        ZOZOdev = ZOZOSaveddev = nullptr;
    }

    // Position of the window in X's top-left coordinates, from the server.
    void serverGeometry(int *x, int *y, int *w, int *h)
    {
        // Window attributes give x and y relative to the parent, which may be a window-manager
        // frame, so the origin is translated to root coordinates instead.
        XWindowAttributes a;
        XGetWindowAttributes(user_, ZOZOXWindow(), &a);
        Window child;
        XTranslateCoordinates(user_, ZOZOXWindow(), DefaultRootWindow(user_), 0, 0, x, y, &child);
        *w = a.width;
        *h = a.height;
    }

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(user_, XKeysymToKeycode(user_, keysym), down, CurrentTime);
        // The sync makes the server process the fake event before the test goes on.
        XSync(user_, False);
    }
    // One frame's worth of input: drain events, then take the snapshot.
    void frame()
    {
        // Syncing the library's own connection brings the events the server has generated into its
        // queue before ZOZOCheckXEvents drains them.
        XSync(ZOZOXDisplay(), False);
        ZOZOCheckXEvents();
        ZOZOSaveDevice();
    }

    Display *user_ = nullptr;
    int screenHeight_ = 0;
};

TEST_F(XWindow, WindowsLandWhereTheirBottomLeftOriginSaysAndCarryTheirHints)
{
    struct Case {
        ZOZO_WINDOW_ST geometry;
        bool motif;
    } cases[] = {
        {{0, 0, 300, 200, 1, nullptr}, false},
        {{100, 50, 640, 480, 1, nullptr}, false},
        {{1024, 0, 256, 1024, 0, nullptr}, true},
    };
    for (Case &c : cases) {
        ASSERT_EQ(ZOZOCreateWindow(&c.geometry, 0), 1);
        int x, y, w, h;
        serverGeometry(&x, &y, &w, &h);
        EXPECT_EQ(x, c.geometry.xoff);
        // X's top edge is the screen height minus yoff minus ydim. For yoff 50 and ydim 480 the
        // top edge is at height − 530.
        EXPECT_EQ(y, screenHeight_ - c.geometry.yoff - c.geometry.ydim);
        EXPECT_EQ(w, c.geometry.xdim);
        EXPECT_EQ(h, c.geometry.ydim);

        int gx = -1, gy = -1, gw = -1, gh = -1;
        // The library reports its geometry back in the configuration's bottom-left terms, not in
        // server coordinates.
        ZOZOGetWindowGeometry(&gx, &gy, &gw, &gh);
        EXPECT_EQ(gx, c.geometry.xoff);
        EXPECT_EQ(gy, c.geometry.yoff);
        EXPECT_EQ(gw, c.geometry.xdim);
        EXPECT_EQ(gh, c.geometry.ydim);

        XClassHint hint;
        ASSERT_TRUE(XGetClassHint(user_, ZOZOXWindow(), &hint));
        // The class hint tells a full-screen window ("ZuroZUZO") apart from a windowed one
        // ("ZuroZUZOSim").
        EXPECT_STREQ(hint.res_class, c.motif ? "ZuroZUZO" : "ZuroZUZOSim");
        XFree(hint.res_name);
        XFree(hint.res_class);

        Atom motif = XInternAtom(user_, "_MOTIF_WM_HINTS", False), type;
        int format;
        unsigned long items = 0, after;
        unsigned char *data = nullptr;
        XGetWindowProperty(user_, ZOZOXWindow(), motif, 0, 5, False, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        if (c.motif) {
            ASSERT_EQ(items, 5u);
            const long *words = reinterpret_cast<const long *>(data);
            // In the Motif hints property, word 0 holds the flags and word 2 the decorations,
            // which is zero here.
            EXPECT_EQ(words[0], 2);
            EXPECT_EQ(words[2], 0);
        } else {
            EXPECT_EQ(items, 0u);
        }
        if (data)
            XFree(data);
        // Each case closes its window before the next one is created.
        ZOZOCloseWindow();
    }
}

// A click or a tap shorter than a frame (frames of a heavily carved block
// take 100 ms and more) is seen down for exactly one frame.
TEST_F(XWindow, APressAndReleaseWithinOneFrameIsSeenForOneFrame)
{
    ZOZO_WINDOW_ST geometry = {0, 0, 400, 300, 1, nullptr};
    ASSERT_EQ(ZOZOCreateWindow(&geometry, 0), 1);
    // The pointer is placed 50 pixels below the top of the 300-pixel window, which sits at the
    // bottom-left of the screen.
    XTestFakeMotionEvent(user_, DefaultScreen(user_), 100, screenHeight_ - 300 + 50, CurrentTime);
    XSync(user_, False);
    // This first frame takes in the pointer's enter and focus events before any key is pressed.
    frame();

    // Both the press and the release reach the server before a single frame drains them.
    key(XK_space, true);
    key(XK_space, false);
    XTestFakeButtonEvent(user_, 1, True, CurrentTime);
    XTestFakeButtonEvent(user_, 1, False, CurrentTime);
    XSync(user_, False);
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_SPACEKEY), 1) << "the tap is in this frame's snapshot";
    EXPECT_EQ(ZOZOgetbutton(ZOZO_LEFTMOUSE), 1) << "so is the click";
    // On the next frame, with no new events, the key and the button read up.
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_SPACEKEY), 0) << "and in this one only";
    EXPECT_EQ(ZOZOgetbutton(ZOZO_LEFTMOUSE), 0);

    // A key held across frames reads down in each of them, released up.
    key(XK_b, true);
    frame();
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_BKEY), 1);
    key(XK_b, false);
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_BKEY), 0);
}

TEST_F(XWindow, InjectedKeysAndButtonsReachTheSnapshotOnlyAtTheFrame)
{
    ZOZO_WINDOW_ST geometry = {0, 0, 400, 300, 1, nullptr};
    ASSERT_EQ(ZOZOCreateWindow(&geometry, 0), 1);
    // Pointer over the window (x 100, y 50 from its top): focus follows it.
    XTestFakeMotionEvent(user_, DefaultScreen(user_), 100, screenHeight_ - 300 + 50, CurrentTime);
    XSync(user_, False);

    key(XK_Shift_L, true);
    key(XK_a, true);
    key(XK_Control_R, true);
    XTestFakeButtonEvent(user_, 1, True, CurrentTime);
    XSync(user_, False);
    // The snapshot changes only inside frame(), so the A key still reads 0 here.
    EXPECT_EQ(ZOZOgetbutton(ZOZO_AKEY), 0) << "nothing before the frame's snapshot";
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_AKEY), 1);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_LEFTSHIFTKEY), 1);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_RIGHTCTRLKEY), 1);
    // The generic control key reads down while the right control key is held.
    EXPECT_EQ(ZOZOgetbutton(ZOZO_CTRLKEY), 1);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_LEFTMOUSE), 1);
    // Window y is flipped to a bottom-left origin: the pointer is 50 from the top of a 300-pixel
    // window, so the value is 250. The window sits at the screen's bottom-left corner, so the
    // screen values are the same.
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEWINX), 100);
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEWINY), 300 - 50);
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEX), 100);
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEY), 300 - 50);

    key(XK_a, false);
    key(XK_Shift_L, false);
    key(XK_Control_R, false);
    XTestFakeButtonEvent(user_, 1, False, CurrentTime);
    key(XK_Escape, true);
    frame();
    EXPECT_EQ(ZOZOgetbutton(ZOZO_AKEY), 0);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_CTRLKEY), 0);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_LEFTMOUSE), 0);
    EXPECT_EQ(ZOZOgetbutton(ZOZO_ESCKEY), 1);
    key(XK_Escape, false);

    // Focus on another window: the mouse entries keep their last values.
    Window other = XCreateSimpleWindow(user_, DefaultRootWindow(user_), 600, 0, 100, 100, 0, 0, 0);
    XMapWindow(user_, other);
    XSync(user_, False);
    // Focus and the pointer both move to another window, and the mouse values keep what they were.
    XSetInputFocus(user_, other, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(user_, DefaultScreen(user_), 20, screenHeight_ - 20, CurrentTime);
    XSync(user_, False);
    frame();
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEWINX), 100);
    EXPECT_EQ(ZOZOgetvaluator(ZOZO_MOUSEY), 300 - 50);
    XDestroyWindow(user_, other);
}

TEST_F(XWindow, ResizingAndDestroyingTheWindowBehindItsBackDoNotStopTheThread)
{
    ZOZO_WINDOW_ST geometry = {0, 0, 320, 240, 1, nullptr};
    ASSERT_EQ(ZOZOCreateWindow(&geometry, 0), 1);
    // The resize is made from the user's connection, outside the library.
    XResizeWindow(user_, ZOZOXWindow(), 500, 400);
    XSync(user_, False);
    int w = 0, h = 0;
    ZOZOGetWindowSize(&w, &h);
    EXPECT_EQ(w, 320) << "the size changes at the frame's event intake, not before";
    frame();
    ZOZOGetWindowSize(&w, &h);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 400);

    // The library's window is destroyed from outside, and the loop below keeps drawing, swapping
    // and taking frames on it three times.
    XDestroyWindow(user_, ZOZOXWindow());
    XSync(user_, False);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        glClear(GL_COLOR_BUFFER_BIT);
        ZOZOOpenGLSwapBuffers();
        frame();
    }
    // Syncing brings any pending X errors out before stderr is read.
    XSync(ZOZOXDisplay(), False);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VURE WARNING (X)"), std::string::npos) << err;
}

TEST(XDisplayFailure, NoServerGivesTheMessageAndNoWindow)
{
    const char *saved_display = getenv("DISPLAY");
    std::string keep = saved_display ? saved_display : "";
    // A display number with no server behind it.
    setenv("DISPLAY", ":4711", 1);
    ZOZO_WINDOW_ST geometry = {0, 0, 100, 100, 1, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZOZOCreateWindow(&geometry, 0), 0);
    EXPECT_EQ(ZOZOGetScreenWidth(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VURE ERROR (ZOZOInitXDisplay): Unable to open display ':4711'"),
              std::string::npos);
    EXPECT_EQ(ZOZOXWindow(), 0u);
    // With no window open, this call returns at once.
    ZOZOCheckXEvents(); // a thread without a window returns at once
    setenv("DISPLAY", keep.c_str(), 1);
}

} // namespace
