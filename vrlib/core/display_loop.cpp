// A display thread: it owns one pipe's window and OpenGL context and runs
// the display frame below, one frame after another, until the master
// display thread says the run is over.
//
// Two barriers keep the display threads of a node in step:
// - frameBarrier: every display thread, once before the first frame, once
//   at the end of every frame (after the master's frame end), and once
//   while the windows close;
// - drawBarrier: the threads that draw (their pipe has a window), once per
//   frame before the swap, and once more each time their callbacks call
//   ZOZODisplayBarrier.
// A thread whose window could not be made runs the same phases with nothing
// to draw and calls no callback, and it is not counted at drawBarrier; so
// each barrier is met by the same threads the same number of times in every
// frame, whatever the callbacks do with ZOZODisplayBarrier.
//
// The master decides at its frame end whether the run goes on, and every
// thread reads that decision after frameBarrier: all of them leave after
// the same frame, and none is left alone in a barrier.
#include "core/display_loop.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/pipes.h"
#include "core/runtime.h"
#include "core/xwindow.h"
#include "tracking/simdata.h"
#include "zozo_projection.h"

namespace {

// Per display thread, written only by that thread.
thread_local bool window_ready = false;   // window and context exist
thread_local bool stereo_buffers = false; // the context really has left/right buffers

// Pause of a frame when no display thread of this node has a window, so
// that a run without any window keeps its frame state going at about 50
// frames a second instead of spinning.
constexpr unsigned kHeadlessFrameMicros = 20000;

bool wall_on_pipe(const _ZOZOpipedata *pipe, int wall)
{
    for (int c = 0; c < pipe->numChannels; c++)
        if (pipe->channels[c].wall == wall)
            return true;
    return false;
}

void run_wall_commands(const _ZOZOpipedata *pipe, char *const *commands)
{
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; wall++) {
        if (!commands[wall] || !wall_on_pipe(pipe, wall))
            continue;
        ZOZOPrintf("VURE: running command \"%s\"\n", commands[wall]);
        // Only the command's own output reports how it went.
        int status = std::system(commands[wall]);
        (void)status;
    }
}

// The DISPLAY the program was started with, or none. Read by the first
// display thread before any pipe changed the environment (the display
// threads start one after another).
const std::pair<bool, std::string> &startup_display()
{
    static const std::pair<bool, std::string> value = [] {
        const char *d = std::getenv("DISPLAY");
        return std::make_pair(d != nullptr, std::string(d ? d : ""));
    }();
    return value;
}

// The pipe's display string goes into the process environment for the
// init commands; the display thread's own connection is opened from it
// before the next display thread may change it. An empty display string
// means the display the program was started with, not whichever one the
// pipe started before this one put into the environment.
void put_display_string(const _ZOZOpipedata *pipe)
{
    const std::pair<bool, std::string> &startup = startup_display();
    const char *assignment = pipe->geometry.display_env;
    if (pipe->numChannels > 0 && pipe->channels[0].display)
        assignment = pipe->channels[0].display;
    if (!assignment || !*assignment) {
        if (startup.first)
            setenv("DISPLAY", startup.second.c_str(), 1);
        else
            unsetenv("DISPLAY");
        return;
    }
    if (std::strchr(assignment, '='))
        putenv(const_cast<char *>(assignment)); // the channel's copy lives for the whole run
    else
        setenv("DISPLAY", assignment, 1);
}

void call_saving_matrix(const ZOZO_CALLBACK_ST *callback)
{
    if (!callback || !callback->func)
        return;
    glPushMatrix();
    callback->func(callback->args[0], callback->args[1], callback->args[2], callback->args[3],
                   callback->args[4]);
    glPopMatrix();
}

void set_current_channel(_ZOZOchannel *channel)
{
    int index = ZOZOUniqueIndex();
    ZOZOWallTLS[index] = channel->wall;
    ZOZOptr->wall[index] = channel->wall;
    ZOZOEyeTLS[index] = channel->eye;
    ZOZOptr->eye[index] = channel->eye;
    ZOZOptr->channel[index] = channel;
}

int drawing_threads(const _ZOZOdispdata *disp)
{
    return __atomic_load_n(&disp->numDrawing, __ATOMIC_ACQUIRE);
}

// Every display thread of the node.
void meet_all(_ZOZOdispdata *disp)
{
    ZOZOipcBarrier(ZOZOptr, disp->frameBarrier, ZOZODisplayThreadCount());
}

// The display threads that draw; a thread without a window is not counted.
void meet_drawing(_ZOZOdispdata *disp)
{
    if (window_ready)
        ZOZOipcBarrier(ZOZOptr, disp->drawBarrier, drawing_threads(disp));
}

void run_step(void (*step)(void))
{
    if (step)
        step();
}

// Master: the decision whether every thread leaves after the frame that
// `completed` counts. Written once; a thread that reads it late still sees
// which frame is the last one.
void decide_whether_to_leave(const ZOZOFrameRule *rule, _ZOZOdispdata *disp, int completed)
{
    if (rule->leaveAfterFrame && rule->leaveAfterFrame())
        __atomic_store_n(&disp->lastFrame, completed, __ATOMIC_RELEASE);
}

bool run_is_over(const _ZOZOdispdata *disp, int completed)
{
    int last = __atomic_load_n(&disp->lastFrame, __ATOMIC_ACQUIRE);
    return last >= 0 && completed >= last;
}

// The frame's phases, in order.

// The initialisation callback (in the one frame after its registration),
// the whole window as the target, the per-frame callback.
void callbacks_phase(_ZOZOpipedata *pipe)
{
    if (!window_ready)
        return;
    call_saving_matrix(ZOZODisplayInit_fn);
    ZOZOSelectAllBuffers(pipe);
    call_saving_matrix(ZOZOFrame_fn);
}

// Every channel of the pipe: its buffer, viewport and projection, the draw
// callback, the simulator's markers and the viewport mask.
void draw_phase(_ZOZOpipedata *pipe)
{
    if (!window_ready)
        return;
    for (int c = 0; c < pipe->numChannels; c++) {
        _ZOZOchannel *channel = &pipe->channels[c];
        set_current_channel(channel);
        ZOZOSelectBuffer(channel);
        ZOZOProjection(channel->wall, channel->eye);
        call_saving_matrix(ZOZODisplay_fn);
        ZOZOPostDraw(channel);
    }
}

// This thread's window's keys, buttons, pointer, size and focus, every
// frame whatever the tracker, so the queue never grows and a resize reaches
// the viewports. It comes before the draw barrier: the master's device
// snapshot at this frame's end holds what every drawing window received.
void event_intake_phase() { ZOZOCheckXEvents(); }

void swap_phase()
{
    if (!window_ready)
        return;
    ZOZOOpenGLSwapBuffers();
    glXWaitGL();
}

// Without any window on this node nothing paces the frames: the master waits
// out the headless pause instead, and the others wait for it at frameBarrier.
void pace_phase(_ZOZOdispdata *disp)
{
    if (drawing_threads(disp) == 0 && ZOZOMasterDisplay())
        ZOZOUSleep(kHeadlessFrameMicros);
}

// Master: the frame-end update and the decision about the next frame.
void frame_end_phase(const ZOZOFrameRule *rule, _ZOZOdispdata *disp, int completed)
{
    if (!ZOZOMasterDisplay())
        return;
    run_step(rule->frameEnd);
    decide_whether_to_leave(rule, disp, completed);
}

// One frame of one display thread. Every display thread runs every phase in
// this order; a phase with nothing to do for this thread returns at once.
void display_frame(const ZOZOFrameRule *rule, _ZOZOdispdata *disp, _ZOZOpipedata *pipe,
                   int completed)
{
    callbacks_phase(pipe);
    draw_phase(pipe);
    event_intake_phase();
    meet_drawing(disp); // no swap before every window has been drawn
    run_step(rule->exchange);
    swap_phase();
    pace_phase(disp);
    frame_end_phase(rule, disp, completed);
    meet_all(disp); // nobody starts the next frame before the master has ended this one
}

// Local rule.

void local_start()
{
    float now = ZOZOGetFrameTime();
    __atomic_store(ZOZOTime, &now, __ATOMIC_RELAXED); // applications read it any time
    // Read by any thread through ZOZOGetFrameNumber without a lock.
    __atomic_store_n(&ZOZOptr->disp->frameNumber, 0, __ATOMIC_RELEASE);
}

int local_leave_after_frame() { return ZOZOQuitRequested(); }

// The exit count says how many display threads have left their frames.
void local_leave()
{
    _ZOZOdispdata *disp = ZOZOptr->disp;
    ZOZOipcSetLock(ZOZOptr, disp->exitLock);
    disp->numExited++;
    ZOZOipcUnsetLock(ZOZOptr, disp->exitLock);
}

} // namespace

extern "C" {

const ZOZOFrameRule ZOZOLocalFrameRule = {
    local_start, nullptr, ZOZOUpdateSharedMem, local_leave_after_frame, local_leave,
};

void *ZOZODisplayThread(void *pipeIndex)
{
    int index = static_cast<int>(reinterpret_cast<intptr_t>(pipeIndex));
    ZOZOSetUniqueIndex(index);
    ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
    ZOZOptr->pipe[index] = &ZOZOptr->disp->pipes[index];
    if (ZOZOConfig->Distribution != ZOZO_NULL)
        ZOZODistribDisplayLoop();
    else
        ZOZODisplayLoop();
    ZOZOTerminate(0);
    return nullptr;
}

// With no pipe the dummy display thread is the master: it runs the same
// frames with nothing to draw and no callback, so time, frame number, frame
// rate, tracking and the callback hand-over keep going.
void *ZOZODummyDisplayThread(void *)
{
    ZOZOSetUniqueIndex(0);
    ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
    ZOZOFPrintf(stderr, "VURE dummy display process started: PID=%d TID=%lu\n", ZOZOProcessID(),
                static_cast<unsigned long>(ZOZOThreadID()));
    if (ZOZOConfig->Distribution != ZOZO_NULL)
        ZOZODistribDisplayLoop();
    else
        ZOZODisplayLoop();
    return nullptr;
}

int ZOZODisplayThreadCount(void)
{
    if (!ZOZOptr || !ZOZOptr->disp)
        return 0;
    return ZOZOptr->disp->numPipes > 0 ? ZOZOptr->disp->numPipes : 1;
}

void ZOZORunDisplayFrames(const ZOZOFrameRule *rule)
{
    _ZOZOdispdata *disp = ZOZOptr->disp;
    _ZOZOpipedata *pipe = ZOZOptr->pipe[ZOZOUniqueIndex()];
    if (pipe) {
        window_ready = ZOZOInitGfx(pipe) != 0;
        if (!window_ready)
            ZOZOFPrintf(stderr,
                        "VURE ERROR (ZOZODisplayLoop): pipe #%d has no window; it draws nothing\n",
                        pipe->number);
    }
    // Counted before the first frameBarrier, so the count is final for
    // every thread that has passed it.
    if (window_ready)
        __atomic_add_fetch(&disp->numDrawing, 1, __ATOMIC_ACQ_REL);

    int completed = 0;
    if (ZOZOMasterDisplay()) {
        run_step(rule->start);
        decide_whether_to_leave(rule, disp, completed);
    }
    meet_all(disp);
    while (!run_is_over(disp, completed))
        display_frame(rule, disp, pipe, ++completed);
    run_step(rule->leave);
    ZOZOQuitChild();
}

// The master's frame end on a node of its own: frame time, the common
// update (display data, frame number, callback hand-over, ZOZODisplaySync
// waiters, frame rate), the navigation and device snapshots, the tracker's
// readings and the button edges they make, the networked local user.
void ZOZOUpdateSharedMem(void)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_MASTER_DISPLAY, "ZOZOUpdateSharedMem");
    if (!ZOZOMasterDisplay())
        return;
    float now = ZOZOGetFrameTime();
    __atomic_store(ZOZOTime, &now, __ATOMIC_RELAXED); // applications read it any time
    ZOZOCommonDisplayUpdate(ZOZOptr);
    ZOZONavSaveTransform();
    ZOZOSaveDevice();
    if (ZOZOConfig->UseTracker)
        ZOZOUpdateSensors();
    ZOZONoteButtonEdges();
    if (ZOZOConfig->Network != ZOZO_NULL || ZOZOOptionValue(ZOZO_NET_UPDATELOCALDATA))
        ZOZONetUpdateLocalData();
}

// Callback code meets the other threads that run callbacks; a display
// thread without a window runs none and is not counted.
void ZOZODisplayBarrier(void)
{
    if (ZOZOProcessType() != ZOZO_DISPLAY_PROCESS) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR: ZOZODisplayBarrier called by non-display process (PID=%d TID=%lu)\n",
            ZOZOProcessID(), static_cast<unsigned long>(ZOZOThreadID()));
        return;
    }
    meet_drawing(ZOZOptr->disp);
}

void ZOZOIdentifyDisplayProcess(_ZOZOpipedata *pipe)
{
    std::string walls;
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; wall++) {
        if (!wall_on_pipe(pipe, wall))
            continue;
        if (!walls.empty())
            walls += ",";
        walls += ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall));
    }
    ZOZOFPrintf(stderr, "VURE pipe #%d (%s) started: PID=%d TID=%lu\n", pipe->number, walls.c_str(),
                ZOZOProcessID(), static_cast<unsigned long>(ZOZOThreadID()));
}

void ZOZORunInitCommands(_ZOZOpipedata *pipe) { run_wall_commands(pipe, ZOZOConfig->InitCommand); }
void ZOZORunExitCommands(_ZOZOpipedata *pipe) { run_wall_commands(pipe, ZOZOConfig->ExitCommand); }

void ZOZOGetWallGeom(ZOZO_WINDOW_ST *geometry)
{
    if (geometry->xdim < 0)
        geometry->xdim = geometry->window ? 512 : ZOZOGetScreenWidth();
    if (geometry->ydim < 0)
        geometry->ydim = geometry->window ? 512 : ZOZOGetScreenHeight();
}

void ZOZOGetPipeGeometry(ZOZO_ST *zozo, _ZOZOpipedata *pipe)
{
    ZOZO_WINDOW_ST &pipe_geometry = pipe->geometry;
    for (int c = 0; c < pipe->numChannels; c++) {
        _ZOZOchannel *channel = &pipe->channels[c];
        ZOZO_WINDOW_ST *wall = &zozo->config->WallGeom[channel->wall];
        ZOZOGetWallGeom(wall);
        if (channel->viewport.x1 < 0) {
            channel->viewport.x0 = 0;
            channel->viewport.x1 = wall->xdim - 1;
            channel->viewport.y0 = 0;
            channel->viewport.y1 = wall->ydim - 1;
        }
        if (c == 0 || wall->window) {
            // The pipe keeps its own copy of the display string (freed with
            // the pipe); the wall's belongs to the configuration.
            char *own_display = pipe_geometry.display_env;
            pipe_geometry = *wall;
            pipe_geometry.display_env = own_display;
            continue;
        }
        int x = std::min(pipe_geometry.xoff, wall->xoff);
        int y = std::min(pipe_geometry.yoff, wall->yoff);
        int right =
            std::max(pipe_geometry.xoff + pipe_geometry.xdim - 1, wall->xoff + wall->xdim - 1);
        int top =
            std::max(pipe_geometry.yoff + pipe_geometry.ydim - 1, wall->yoff + wall->ydim - 1);
        pipe_geometry.xoff = x;
        pipe_geometry.yoff = y;
        pipe_geometry.xdim = right - x + 1;
        pipe_geometry.ydim = top - y + 1;
    }
    for (int c = 0; c < pipe->numChannels; c++) {
        _ZOZOchannel *channel = &pipe->channels[c];
        const ZOZO_WINDOW_ST &wall = zozo->config->WallGeom[channel->wall];
        int dx = wall.xoff - pipe_geometry.xoff;
        int dy = wall.yoff - pipe_geometry.yoff;
        channel->viewport.x0 += dx;
        channel->viewport.x1 += dx;
        channel->viewport.y0 += dy;
        channel->viewport.y1 += dy;
    }
}

int ZOZOInitGfx(_ZOZOpipedata *pipe)
{
    ZOZOIdentifyDisplayProcess(pipe);
    put_display_string(pipe);
    ZOZORunInitCommands(pipe);
    // The connection is opened while this thread still owns the environment.
    int connected = ZOZOInitXDisplay();
    ZOZOipcVSema(ZOZOptr, ZOZOptr->disp->startSema);
    if (!connected)
        return 0;
    ZOZOGetPipeGeometry(ZOZOptr, pipe);
    if (!ZOZOCreateWindow(&pipe->geometry, ZOZOConfig->StereoBuffer))
        return 0;
    GLboolean stereo = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereo);
    stereo_buffers = ZOZOConfig->StereoBuffer && stereo;
    return 1;
}

void ZOZODisplayLoop(void) { ZOZORunDisplayFrames(&ZOZOLocalFrameRule); }

void ZOZODistribDisplayLoop(void) { ZOZORunDisplayFrames(&ZOZODistribFrameRule); }

void ZOZOSelectAllBuffers(_ZOZOpipedata *pipe)
{
    if (stereo_buffers)
        glDrawBuffer(GL_BACK_RIGHT);
    int width = pipe->geometry.xdim, height = pipe->geometry.ydim;
    if (pipe->geometry.window)
        ZOZOGetWindowSize(&width, &height);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    ZOZOSetColorMask(ZOZO_COLORMASK_ALL);
}

void ZOZOSelectBuffer(_ZOZOchannel *channel)
{
    if (stereo_buffers)
        glDrawBuffer(channel->eye == ZOZO_LEFT_EYE ? GL_BACK_LEFT : GL_BACK_RIGHT);
    ZOZO_VIEWPORT_ST &v = channel->viewport;
    if (channel->window) {
        // A resized window resizes its channels from the next frame on.
        int width = 0, height = 0;
        ZOZOGetWindowSize(&width, &height);
        if (width > 0 && height > 0) {
            v.x0 = 0;
            v.x1 = width - 1;
            v.y0 = 0;
            v.y1 = height - 1;
        }
    }
    glViewport(v.x0, v.y0, v.x1 - v.x0 + 1, v.y1 - v.y0 + 1);
    glScissor(v.x0, v.y0, v.x1 - v.x0 + 1, v.y1 - v.y0 + 1);
    ZOZOSetColorMask(channel->colormask);
}

void ZOZOPostDraw(_ZOZOchannel *channel)
{
    if (channel->wall == ZOZO_SIMULATOR_WALL || channel->wall == ZOZO_SIMULATOR1_WALL ||
        channel->wall == ZOZO_SIMULATOR2_WALL)
        ZOZOSimPostDraw(channel->wall, channel->eye);
    if (channel->viewmask)
        ZOZODrawViewmask(channel->viewmask);
}

void ZOZODrawViewmask(ZOZO_VIEWMASK_ST *mask)
{
    glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT);
    for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_CULL_FACE, GL_TEXTURE_1D, GL_TEXTURE_2D,
                       GL_ALPHA_TEST, GL_BLEND, GL_FOG, GL_COLOR_LOGIC_OP, GL_STENCIL_TEST})
        glDisable(cap);
    for (int plane = 0; plane < 6; plane++)
        glDisable(GL_CLIP_PLANE0 + plane);
    glEnable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(0.0f, 0.0f, 0.0f);
    for (int p = 0; p < mask->numPolygons; p++) {
        glBegin(GL_POLYGON);
        for (int v = 0; v < mask->numVertices[p]; v++)
            glVertex2f(mask->vertices[p][2 * v], mask->vertices[p][2 * v + 1]);
        glEnd();
    }
    glPopAttrib();
}

void ZOZOQuitChild(void)
{
    ZOZOCloseWindow();
    window_ready = false;
    _ZOZOpipedata *pipe = ZOZOptr->pipe[ZOZOUniqueIndex()];
    if (pipe)
        ZOZORunExitCommands(pipe);
    ZOZOFPrintf(stderr, "VURE child exiting (process %d thread %lu)\n", ZOZOProcessID(),
                static_cast<unsigned long>(ZOZOThreadID()));
}

} // extern "C"
