// The display thread's frame loop and its steps: graphics start, pipe
// geometry, buffer and viewport selection, viewport masks, and the thread's
// last steps. Everything here runs in the display thread that owns the pipe.
#ifndef ZOZO_CORE_DISPLAY_LOOP_H
#define ZOZO_CORE_DISPLAY_LOOP_H

#include "core/pipes.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the pipe's window and context are ready; 0 after a message when
// they could not be made (the thread then keeps framing without drawing).
int ZOZOInitGfx(_ZOZOpipedata *pipe);
void ZOZOIdentifyDisplayProcess(_ZOZOpipedata *pipe);
void ZOZORunInitCommands(_ZOZOpipedata *pipe);
void ZOZORunExitCommands(_ZOZOpipedata *pipe);
void ZOZOGetPipeGeometry(ZOZO_ST *zozo, _ZOZOpipedata *pipe);
void ZOZOGetWallGeom(ZOZO_WINDOW_ST *geometry);

void ZOZODisplayLoop(void);
// The cluster variant's seam, chosen when Distribution is set.
void ZOZODistribDisplayLoop(void);

void ZOZOSelectAllBuffers(_ZOZOpipedata *pipe);
void ZOZOSelectBuffer(_ZOZOchannel *channel);
void ZOZOPostDraw(_ZOZOchannel *channel);
void ZOZODrawViewmask(ZOZO_VIEWMASK_ST *mask);
void ZOZOQuitChild(void);

#ifdef __cplusplus
}
#endif

#endif
