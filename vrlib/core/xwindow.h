// The X side of a display thread: its connection, GLX visual, window and
// context, the device-state tables its events feed, and the dial-and-button
// box. Every handle lives in a per-thread slot indexed by the caller's unique
// index; a thread only ever touches its own slot, so nothing here locks.
#ifndef ZOZO_CORE_XWINDOW_H
#define ZOZO_CORE_XWINDOW_H

#include "zozo_config.h"
#include "zozo_display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// One slot per unique index. Display threads (0..40) hold windows; the
// other threads only ever open a connection to ask for the screen's size.
#define ZOZO_NUM_X_SLOTS ZOZO_MAX_THREADS

// One display thread's X and GLX handles. Owned and written by that thread.
struct ZOZOXSlot {
    Display *display;
    int screen;
    Window root;
    XVisualInfo *visual;
    Window window; // 0 when the thread has no window
    GLXContext context;
    Colormap colormap;
    Cursor blankCursor;
    Window baseWindow;
    int offsetX, offsetY;
    GLuint fontListBase;
    GLsizei fontListCount;
    int ownEventConnection; // display was opened by ZOZOCheckXEvents, not by the window
    // Kept from the window's own events so a frame asks the server nothing:
    // size from creation and ConfigureNotify; pointer from motion, crossing
    // and button events; focus asked again only after a focus event.
    int width, height;
    int pointerX, pointerY;         // in the window, X's top-left origin
    int pointerRootX, pointerRootY; // on the screen, top-left origin
    int pointerInside;              // between EnterNotify and LeaveNotify
    int pointerFresh;               // moved since the mouse entries were last written
    Window focus;                   // last answer of XGetInputFocus
    int focusStale;                 // a focus event came since that answer
    long long eventsReadAt;         // monotonic ns of the event intake's last read
    int eventsLeft;                 // events the intake left queued (not this window's)
};

// Events a window with a context asks for: input, its own size and
// reparenting, the pointer's motion and crossings, and focus changes.
#define ZOZO_WINDOW_EVENT_MASK                                                                     \
    (KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |     \
     EnterWindowMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask)

// Dial-and-button box words, in the shared arena next to the device tables.
// Written once by ZOZODBInit in the master display thread before the first
// frame; read by that thread's event intake.
struct ZOZODialBox {
    void *device; // the opened XDevice, 0 when the box is absent
    int motionType;
    int pressType;
    int releaseType;
};

extern "C" {

// The caller's slot (never null once the unique index is set).
ZOZOXSlot *ZOZOXSlotOfCaller(void);

// Each returns 1 on success, 0 after printing why (the caller decides how
// the thread carries on; see the display loop).
int ZOZOInitXDisplay(void);
XVisualInfo *ZOZOGetGLXVisual(int stereo);
int ZOZORemoveVisualAttribute(int *attributes, int count);
int ZOZOCreateWindow(ZOZO_WINDOW_ST *geometry, int stereo);
void ZOZOCloseWindow(void);
void ZOZOGetBaseXWindow(void);
void ZOZOOpenGLSwapBuffers(void);
void ZOZOBlankXCursor(Display *display, Window window);

void ZOZOProcessXEvent(XEvent *event);
ZOZODevice ZOZOXKeyToZOZODevice(KeySym keysym);
void ZOZODistribGetDevice(int *buffer);
void ZOZODistribSaveDevice(const int *buffer);
// Escape goes down in the live device table and stays down, as if held in a
// runtime window: the application's loop ends at the next frame as with the
// key. Any thread; on a cluster's master the frame record carries it to
// every slave.
void ZOZOHoldEscapeKey(void);
void ZOZODBInit(Display *display, Window window);
void ZOZODBCheckEvents(Display *display, Window window);

// The attribute list a visual request starts from, before any relaxing;
// returns its length including the terminating None. list needs 32 words.
int ZOZOVisualAttributes(int stereo, int *list);

} // extern "C"

#endif
