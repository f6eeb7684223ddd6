/* Public display interface of the runtime: input-device queries, the
 * calling display thread's X window and GLX context, window geometry, bitmap
 * text, and display data (application state handed to the display threads
 * whole, one version per frame). */
#ifndef ZOZO_DISPLAY_H
#define ZOZO_DISPLAY_H

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device-state tables, ZOZO_NUM_DEVICES words each, in the shared arena.
 * ZOZOdev: live state, written only by the display threads' X event intake
 * (one aligned word per entry, no lock). ZOZOSaveddev: the frame snapshot
 * applications read, written only by the master display thread at frame end
 * (or, on a distribution slave, from the master's frame record). */
extern int *ZOZOdev;
extern int *ZOZOSaveddev;

/* The frame snapshot of one device: keys and buttons 1 while down, mouse
 * positions in pixels from the bottom-left corner. ZOZO_CTRLKEY reads either
 * Control key. Out-of-range devices read 0. */
int ZOZOgetbutton(ZOZODevice device);
int ZOZOgetvaluator(ZOZODevice device);

/* The calling display thread's X connection, window, visual and context
 * (null/0 in a thread that has none). */
Display *ZOZOXDisplay(void);
Window ZOZOXWindow(void);
XVisualInfo *ZOZOXVisualInfo(void);
GLXContext ZOZOGLXContext(void);

/* Window and screen geometry of the calling display thread, in pixels with
 * the origin at the bottom-left of the screen. Null pointers are skipped. */
void ZOZOGetWindowSize(int *width, int *height);
void ZOZOGetWindowGeometry(int *x, int *y, int *width, int *height);
int ZOZOGetScreenWidth(void);
int ZOZOGetScreenHeight(void);

/* Colour mask: bit 0 red, bit 1 green, bit 2 blue; alpha always written. */
void ZOZOSetColorMask(int mask);

/* Bitmap text at the current raster position ("fixed" font). */
void ZOZOLoadTextFont(Display *display, const char *fontName);
void ZOZODrawText(const char *text);

/* Window name used in decorated windows' titles instead of the pipe number;
 * null (the default) keeps the pipe number. Set before ZOZOInit. */
extern const char *ZOZOWindowName;

/* Display data. The application writes its buffer and passes it; from the
 * next frame on every display thread reads that version for the whole
 * frame. Ids chosen by the application should be positive; generated ids
 * count down from -1. */
void *ZOZOAllocDisplayData(int size);
void *ZOZOAllocDisplayDataByID(int id, int size);
void ZOZOPassDisplayData(void *appBuffer, int size);
void ZOZOPassDisplayDataByID(int id, int size);
void ZOZOPassAllDisplayData(void);
void *ZOZOGetDisplayData(void *appBuffer, int *size);
void *ZOZOGetDisplayDataByID(int id, int *size);
int ZOZODisplayDataChanged(void *appBuffer);
int ZOZODisplayDataChangedByID(int id);
int ZOZODisplayDataIDExists(int id);
int ZOZOGetDisplayDataID(void *appBuffer);
int ZOZONewDisplayDataID(void);

#ifdef __cplusplus
}
#endif

#endif
