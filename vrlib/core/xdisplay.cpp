// A display thread's X connection, GLX visual, window and context. Each
// thread opens its own connection so X calls never cross threads.
#include "core/xwindow.h"

#include <X11/Xatom.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/pipes.h"
#include "core/runtime.h"

extern "C" {
const char *ZOZOWindowName = nullptr;
}

namespace {

ZOZOXSlot slots[ZOZO_NUM_X_SLOTS];

// Xlib's extension libraries keep process-wide records beside each
// connection's own (libXext's Generic Event record, for one, is created on
// a connection's first use and freed when the last connection using it
// closes) and count their connections without a lock. The display threads
// all close their connections right after the same barrier, so two closes
// meet there every time: one frees the record while the other is still
// removing itself from it (a double free or a null dereference at the end
// of the run). Connections are therefore opened and closed one at a time.
// Mesa's GLX keeps such records too (its per-display and per-screen driver
// state is set up by the first visual query or context of a connection), and
// two display threads creating their contexts at once crashed in
// glXCreateContext: choosing a visual and making or destroying a context
// take the same lock.
std::mutex connection_lock;

void close_connection(Display *display)
{
    std::lock_guard<std::mutex> hold(connection_lock);
    XCloseDisplay(display);
}

// Largest attribute list: 12 base words, 8 accumulation, 2 stencil, 1
// stereo, the terminator.
constexpr int kMaxAttributes = 32;

struct Removable {
    int attribute;
    const char *name; // null: stereo, which has no value word
};
// Order of giving up: accumulation first, stereo last. Double buffering,
// RGBA, the colour sizes and depth are never given up.
const Removable kRemovable[] = {
    {GLX_ACCUM_ALPHA_SIZE, "accumulation alpha"},
    {GLX_ACCUM_RED_SIZE, "accumulation red"},
    {GLX_ACCUM_GREEN_SIZE, "accumulation green"},
    {GLX_ACCUM_BLUE_SIZE, "accumulation blue"},
    {GLX_STENCIL_SIZE, "stencil"},
    {GLX_ALPHA_SIZE, "alpha"},
    {GLX_STEREO, nullptr},
};

bool is_boolean_attribute(int attribute)
{
    return attribute == GLX_DOUBLEBUFFER || attribute == GLX_RGBA || attribute == GLX_STEREO ||
           attribute == GLX_USE_GL;
}

Bool is_map_notify(Display *, XEvent *event, XPointer window)
{
    return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window *>(window);
}

// X protocol errors (a window destroyed behind our back, a swap on a gone
// drawable) are reported and survived rather than ending the process.
int report_x_error(Display *display, XErrorEvent *error)
{
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    ZOZOFPrintf(stderr, "VURE WARNING (X): %s (request %d, resource 0x%lx)\n", text,
                error->request_code, error->resourceid);
    return 0;
}

_ZOZOpipedata *caller_pipe()
{
    int index = ZOZOUniqueIndex();
    if (!ZOZOptr || !ZOZOptr->pipe)
        return nullptr;
    return ZOZOptr->pipe[index];
}

void set_window_names(Display *display, Window window, bool decorated)
{
    XClassHint hint;
    char name[] = "ZuroZUZOSim";
    char display_name[] = "ZuroZUZO";
    hint.res_name = hint.res_class = decorated ? name : display_name;
    XSetClassHint(display, window, &hint);

    XSizeHints size_hints;
    std::memset(&size_hints, 0, sizeof size_hints);
    size_hints.flags = USPosition | PSize;
    XSetWMNormalHints(display, window, &size_hints);

    if (decorated) {
        _ZOZOpipedata *pipe = caller_pipe();
        int number = pipe ? pipe->number : 0;
        const char *wall =
            (pipe && pipe->numChannels > 0) ? ZOZOWallName(pipe->channels[0].wall) : "";
        char title[256];
        if (ZOZOWindowName)
            std::snprintf(title, sizeof title, "%s %s", ZOZOWindowName, wall);
        else
            std::snprintf(title, sizeof title, "%d %s", number, wall);
        XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<unsigned char *>(title),
                        static_cast<int>(std::strlen(title)));
        XChangeProperty(display, window, XA_WM_ICON_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<unsigned char *>(title),
                        static_cast<int>(std::strlen(title)));
        // Closing from the title bar asks us instead of killing the client;
        // the run goes on until the application stops it.
        Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &delete_window, 1);
    } else {
        // flags: decorations field valid; decorations: none.
        long hints[5] = {2, 0, 0, 0, 0};
        Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(hints), 5);
    }
}

void initial_gl_state()
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDrawBuffer(GL_FRONT_AND_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawBuffer(GL_BACK);
    glMatrixMode(GL_MODELVIEW);
}

bool controller_has_dial_box()
{
    return ZOZOConfig && (ZOZOConfig->ControllerType == ZOZO_PC_CONTROLLER ||
                          ZOZOConfig->ControllerType == ZOZO_CUSTOM_CONTROLLER);
}

} // namespace

extern "C" {

ZOZOXSlot *ZOZOXSlotOfCaller(void)
{
    // A thread the runtime never registered has no slot: it must not reach
    // pipe 0's connection through index 0.
    int index = ZOZOThreadIndex();
    if (index < 0 || index >= ZOZO_NUM_X_SLOTS)
        return nullptr;
    return &slots[index];
}

Display *ZOZOXDisplay(void) { return ZOZOXSlotOfCaller() ? ZOZOXSlotOfCaller()->display : nullptr; }
Window ZOZOXWindow(void) { return ZOZOXSlotOfCaller() ? ZOZOXSlotOfCaller()->window : 0; }
XVisualInfo *ZOZOXVisualInfo(void)
{
    return ZOZOXSlotOfCaller() ? ZOZOXSlotOfCaller()->visual : nullptr;
}
GLXContext ZOZOGLXContext(void)
{
    return ZOZOXSlotOfCaller() ? ZOZOXSlotOfCaller()->context : nullptr;
}

int ZOZOInitXDisplay(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot)
        return 0;
    if (slot->display)
        return 1;
    const char *name = std::getenv("DISPLAY");
    if (!name)
        name = ":0.0";
    std::unique_lock<std::mutex> hold(connection_lock);
    Display *display = XOpenDisplay(name);
    if (!display) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInitXDisplay): Unable to open display '%s'\n", name);
        return 0;
    }
    int error_base, event_base;
    if (!glXQueryExtension(display, &error_base, &event_base)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInitXDisplay): No glx extension!\n");
        XCloseDisplay(display);
        return 0;
    }
    hold.unlock();
    XSetErrorHandler(report_x_error);
    slot->display = display;
    slot->screen = DefaultScreen(display);
    slot->root = RootWindow(display, slot->screen);
    return 1;
}

int ZOZOVisualAttributes(int stereo, int *list)
{
    int n = 0;
    const int base[] = {GLX_DOUBLEBUFFER, GLX_RGBA, GLX_RED_SIZE,   1, GLX_GREEN_SIZE, 1,
                        GLX_BLUE_SIZE,    1,        GLX_ALPHA_SIZE, 1, GLX_DEPTH_SIZE, 1};
    for (int word : base)
        list[n++] = word;
    int accum = ZOZOOptionValue(ZOZO_GL_ACCUMSIZE);
    if (accum > 0) {
        for (int attribute : {GLX_ACCUM_ALPHA_SIZE, GLX_ACCUM_RED_SIZE, GLX_ACCUM_GREEN_SIZE,
                              GLX_ACCUM_BLUE_SIZE}) {
            list[n++] = attribute;
            list[n++] = accum;
        }
    }
    int stencil = ZOZOOptionValue(ZOZO_GL_STENCILSIZE);
    if (stencil > 0) {
        list[n++] = GLX_STENCIL_SIZE;
        list[n++] = stencil;
    }
    if (stereo)
        list[n++] = GLX_STEREO;
    list[n++] = None;
    return n;
}

int ZOZORemoveVisualAttribute(int *attributes, int count)
{
    ZOZOPrintf("VURE Warning: Failed to get requested visual; ");
    for (const Removable &removable : kRemovable) {
        // Walk entries, not words, so a size value equal to an attribute
        // token is never taken for one.
        for (int i = 0; i < count && attributes[i] != None;
             i += is_boolean_attribute(attributes[i]) ? 1 : 2) {
            if (attributes[i] != removable.attribute)
                continue;
            if (!removable.name) {
                attributes[i] = GLX_USE_GL;
                ZOZOPrintf("switching to monoscopic\n");
            } else {
                attributes[i] = GLX_USE_GL;
                attributes[i + 1] = 1; // GLX_USE_GL again: a harmless no-op entry
                ZOZOPrintf("removing %s\n", removable.name);
            }
            return 1;
        }
    }
    ZOZOPrintf("\n");
    return 0;
}

XVisualInfo *ZOZOGetGLXVisual(int stereo)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || (!slot->display && !ZOZOInitXDisplay()))
        return nullptr;
    int attributes[kMaxAttributes];
    int count = ZOZOVisualAttributes(stereo, attributes);
    XVisualInfo *visual = glXChooseVisual(slot->display, slot->screen, attributes);
    while (!visual && ZOZORemoveVisualAttribute(attributes, count))
        visual = glXChooseVisual(slot->display, slot->screen, attributes);
    if (!visual)
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOGetGLXVisual): Unable to find visual\n");
    return visual;
}

int ZOZOCreateWindow(ZOZO_WINDOW_ST *geometry, int stereo)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !geometry || (!slot->display && !ZOZOInitXDisplay()))
        return 0;
    Display *display = slot->display;
    XVisualInfo *visual;
    {
        std::lock_guard<std::mutex> hold(connection_lock);
        visual = ZOZOGetGLXVisual(stereo); // the connection is open: no lock taken inside
    }
    if (!visual)
        return 0;
    slot->visual = visual;

    slot->colormap = XCreateColormap(display, slot->root, visual->visual, AllocNone);
    XSetWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.border_pixel = 0;
    attributes.colormap = slot->colormap;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | ButtonMotionMask | ExposureMask |
                            StructureNotifyMask;
    int width = geometry->xdim > 0 ? geometry->xdim : 1;
    int height = geometry->ydim > 0 ? geometry->ydim : 1;
    // The request's origin is the screen's bottom-left corner; X's is top-left.
    int y = DisplayHeight(display, slot->screen) - geometry->yoff - height;
    Window window =
        XCreateWindow(display, slot->root, geometry->xoff, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, visual->depth, InputOutput, visual->visual,
                      CWBorderPixel | CWColormap | CWEventMask, &attributes);
    slot->window = window;
    XSetWMColormapWindows(display, window, &window, 1);
    set_window_names(display, window, geometry->window != 0);

    XMapWindow(display, window);
    XEvent event;
    XIfEvent(display, &event, is_map_notify, reinterpret_cast<XPointer>(&window));
    // Beyond keys and buttons, the window keeps its size, the pointer and the
    // focus from its own events, so no frame needs a round trip to the server.
    XSelectInput(display, window, ZOZO_WINDOW_EVENT_MASK);
    slot->width = width;
    slot->height = height;
    slot->pointerInside = 0;
    slot->pointerFresh = 0;
    slot->focusStale = 1;   // the first event intake asks once
    slot->eventsReadAt = 0; // and reads the connection
    slot->eventsLeft = 0;

    bool current;
    {
        std::lock_guard<std::mutex> hold(connection_lock);
        slot->context = glXCreateContext(display, visual, nullptr, True);
        current = slot->context && glXMakeCurrent(display, window, slot->context);
        if (!current && slot->context)
            glXDestroyContext(display, slot->context);
    }
    if (!current) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOCreateWindow): Unable to create an OpenGL context\n");
        slot->context = nullptr;
        XDestroyWindow(display, window);
        slot->window = 0;
        return 0;
    }
    initial_gl_state();

    if (ZOZOConfig && ZOZOConfig->HideCursor)
        ZOZOBlankXCursor(display, window);
    ZOZOGetBaseXWindow();
    if (ZOZOMasterDisplay() && controller_has_dial_box() && ZOZODistribMaster())
        ZOZODBInit(display, window);
    ZOZOLoadTextFont(display, "fixed");
    return 1;
}

void ZOZOCloseWindow(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (slot && slot->display) {
        Display *display = slot->display;
        if (slot->window) {
            XUnmapWindow(display, slot->window);
            {
                std::lock_guard<std::mutex> hold(connection_lock);
                glXMakeCurrent(display, None, nullptr);
                if (slot->context)
                    glXDestroyContext(display, slot->context);
            }
            XDestroyWindow(display, slot->window);
            if (slot->blankCursor)
                XFreeCursor(display, slot->blankCursor);
            XFreeColormap(display, slot->colormap);
        }
        XSync(display, False);
    }
    // Every display thread destroys its window before any connection goes;
    // a thread that never got a window still passes, or the others would
    // wait for it forever. They all leave their frames after the same one,
    // so all of them come here.
    if (ZOZOProcessType() == ZOZO_DISPLAY_PROCESS && ZOZOptr && ZOZOptr->disp)
        ZOZOipcBarrier(ZOZOptr, ZOZOptr->disp->frameBarrier, ZOZODisplayThreadCount());
    if (slot && slot->display) {
        if (slot->visual)
            XFree(slot->visual);
        close_connection(slot->display);
        *slot = ZOZOXSlot{};
    }
}

void ZOZOGetBaseXWindow(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !slot->display || !slot->window)
        return;
    slot->offsetX = slot->offsetY = 0;
    Window current = slot->window, top = slot->window;
    int top_x = 0, top_y = 0;
    while (current && current != slot->root) {
        Window root, parent, *children = nullptr;
        unsigned count, w, h, border, depth;
        int x, y;
        if (!XGetGeometry(slot->display, current, &root, &x, &y, &w, &h, &border, &depth))
            break;
        top = current;
        top_x = x;
        top_y = y;
        slot->offsetX += x;
        slot->offsetY += y;
        if (!XQueryTree(slot->display, current, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        current = parent;
    }
    slot->offsetX -= top_x;
    slot->offsetY -= top_y;
    slot->baseWindow = top;
}

void ZOZOGetWindowSize(int *width, int *height)
{
    // The size the window was made with, then as its ConfigureNotify events
    // report it (taken by the event intake at each frame's end).
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !slot->display || !slot->window)
        return;
    if (width)
        *width = slot->width;
    if (height)
        *height = slot->height;
}

void ZOZOGetWindowGeometry(int *x, int *y, int *width, int *height)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !slot->display || !slot->window) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOGetWindowGeometry): no window is open\n");
        return;
    }
    Window root;
    int bx = 0, by = 0;
    unsigned bw, bh, border, depth;
    XGetGeometry(slot->display, slot->baseWindow ? slot->baseWindow : slot->window, &root, &bx, &by,
                 &bw, &bh, &border, &depth);
    int w = 0, h = 0;
    ZOZOGetWindowSize(&w, &h);
    if (x)
        *x = bx + slot->offsetX;
    if (y)
        *y = DisplayHeight(slot->display, slot->screen) - (by + slot->offsetY + h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

int ZOZOGetScreenWidth(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || (!slot->display && !ZOZOInitXDisplay()))
        return 0;
    return DisplayWidth(slot->display, slot->screen);
}

int ZOZOGetScreenHeight(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || (!slot->display && !ZOZOInitXDisplay()))
        return 0;
    return DisplayHeight(slot->display, slot->screen);
}

void ZOZOOpenGLSwapBuffers(void)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (slot && slot->display && slot->window)
        glXSwapBuffers(slot->display, slot->window);
}

void ZOZOSetColorMask(int mask)
{
    glColorMask((mask & 1) ? GL_TRUE : GL_FALSE, (mask & 2) ? GL_TRUE : GL_FALSE,
                (mask & 4) ? GL_TRUE : GL_FALSE, GL_TRUE);
}

void ZOZOBlankXCursor(Display *display, Window window)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    static char bits[1] = {0};
    Pixmap blank = XCreateBitmapFromData(display, window, bits, 1, 1);
    XColor black;
    std::memset(&black, 0, sizeof black);
    Cursor cursor = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
    XDefineCursor(display, window, cursor);
    XFreePixmap(display, blank);
    if (slot)
        slot->blankCursor = cursor;
}

void ZOZOLoadTextFont(Display *display, const char *fontName)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !display)
        return;
    XFontStruct *font = XLoadQueryFont(display, fontName);
    if (!font)
        return;
    if (font->min_byte1 == 0 && font->max_byte1 == 0) {
        // One list per code up to and including the highest, so every byte
        // the font has is drawable.
        GLsizei count = static_cast<GLsizei>(font->max_char_or_byte2) + 1;
        GLuint base = glGenLists(count);
        if (base) {
            {
                // The font's conversion was the last GLX work of a window's
                // set-up still made by two display threads at once, and a
                // two-pipe start died once while its windows were set up: it
                // goes one thread at a time like context creation (only at
                // start, so it costs nothing later).
                std::lock_guard<std::mutex> hold(connection_lock);
                glXUseXFont(font->fid, 0, count, static_cast<int>(base));
            }
            // Mesa's conversion leaves GL_OUT_OF_MEMORY pending for this
            // font under Xvfb although the lists it makes draw; left there,
            // the next GL user of this context takes it for its own (Coin's
            // first render reports "Error when setting up the GL context").
            for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
            }
            slot->fontListBase = base;
            slot->fontListCount = count;
        }
    }
    XFreeFont(display, font);
}

void ZOZODrawText(const char *text)
{
    ZOZOXSlot *slot = ZOZOXSlotOfCaller();
    if (!slot || !slot->fontListBase || !text)
        return;
    glPushAttrib(GL_LIST_BIT);
    glListBase(slot->fontListBase);
    glCallLists(static_cast<GLsizei>(std::strlen(text)), GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

} // extern "C"
