// The display thread's frame loop and its steps: graphics start, pipe
// geometry, buffer and viewport selection, viewport masks, the frame's
// phases, and the thread's last steps. Everything here runs in the display
// thread that owns the pipe.
#ifndef ZOZO_CORE_DISPLAY_LOOP_H
#define ZOZO_CORE_DISPLAY_LOOP_H

#include "core/pipes.h"

#ifdef __cplusplus
extern "C" {
#endif

// How the display threads of one node keep in step and how the master ends
// a frame. Every display thread runs the same frame (display_loop.cpp); a
// rule only fills in the steps that differ between a lone node and a node
// of a cluster. Steps marked "master" run only in the master display thread,
// the others in every display thread; a null step does nothing.
typedef struct ZOZOFrameRule {
    // Master, once before the first frame: frame time and frame number 0.
    void (*start)(void);
    // Every display thread, after the draw barrier and before the swap. A
    // lone node has nothing to exchange; a cluster node passes its frame
    // record here. It may meet frameBarrier (every display thread of the
    // node), never drawBarrier (only the threads that draw).
    void (*exchange)(void);
    // Master, after the swap: the frame-end update (ZOZOUpdateSharedMem on
    // a lone node). Whatever publishes the frame's device snapshot and
    // controller also counts the button edges (ZOZONoteButtonEdges).
    void (*frameEnd)(void);
    // Master, at every frame end and before the first frame: non-zero when
    // every display thread is to leave after this frame. Every thread reads
    // the answer after frameBarrier, so all of them leave after the same
    // frame.
    int (*leaveAfterFrame)(void);
    // Every display thread, once after its last frame, before its window
    // closes.
    void (*leave)(void);
} ZOZOFrameRule;

// The rule of a node that drives its display alone.
extern const ZOZOFrameRule ZOZOLocalFrameRule;
// The rule of a cluster node (vrlib/distrib/frame_rule.cpp).
extern const ZOZOFrameRule ZOZODistribFrameRule;

// Runs the calling display thread's frames under `rule` until the master
// says the run is over, then closes its window (ZOZOQuitChild). The thread
// must have its unique index, process type and pipe entry set; a thread
// without a pipe (the dummy display thread) draws nothing and needs no
// graphics start.
void ZOZORunDisplayFrames(const ZOZOFrameRule *rule);

// 1 when the pipe's window and context are ready; 0 after a message when
// they could not be made (the thread then keeps framing without drawing).
int ZOZOInitGfx(_ZOZOpipedata *pipe);
void ZOZOIdentifyDisplayProcess(_ZOZOpipedata *pipe);
void ZOZORunInitCommands(_ZOZOpipedata *pipe);
void ZOZORunExitCommands(_ZOZOpipedata *pipe);
void ZOZOGetPipeGeometry(ZOZO_ST *zozo, _ZOZOpipedata *pipe);
void ZOZOGetWallGeom(ZOZO_WINDOW_ST *geometry);

void ZOZODisplayLoop(void);
// The cluster variant: the same frames under the cluster's rule, chosen
// when Distribution is set.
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
