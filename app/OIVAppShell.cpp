/*
 * Runs an Open Inventor scene inside the multi-pipe display runtime. The constructor sets up
 * Inventor and a referenced scene root. Each display thread creates its own render action in
 * displayInit(). The master runs Inventor's sensors once per frame in frameUpdate(), and every
 * pipe draws the root in frameDraw(). Inventor work happens under the SceneLock, and the global
 * "realTime" field is set only from the runtime's frame time.
 */
#include "OIVAppShell.h"

#include "DeferredDraws.h"
#include "SceneLock.h"
#include "zozo_ogl.h"

#include <GL/gl.h>
#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/actions/SoBoxHighlightRenderAction.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoProjectionMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/fields/SoSFTime.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodekits/SoNodeKit.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoSensorManager.h>

#include <cstdio>

namespace {

// Inventor creates this global field in SoDB::init(); it holds the current time.
SoSFTime *realTimeField() { return static_cast<SoSFTime *>(SoDB::getGlobalField("realTime")); }

void setRealTime(double seconds)
{
    if (SoSFTime *realTime = realTimeField())
        realTime->setValue(SbTime(seconds));
    // Inventor must not advance "realTime" from the wall clock: only the
    // shell sets it, from the runtime's frame time, so all pipes agree.
    SoDB::setRealTimeInterval(SbTime(0.0));
}

SbMatrix currentGLMatrix(GLenum which)
{
    GLfloat m[16];
    glGetFloatv(which, m);
    // The sixteen values keep GL's column-major order, which Inventor's row-vector SbMatrix reads
    // as the same transform.
    return SbMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
                    m[13], m[14], m[15]);
}

} // namespace

OIVAppShell::OIVAppShell(int, char **)
{
    m_backgroundColor.setValue(0.0f, 0.0f, 0.0f);
    const int pipes = ZOZONumPipes();
    // One slot per pipe, at least one. The slots start null until each pipe's displayInit() fills
    // its own.
    m_renderActions = new SoGLRenderAction *[pipes > 0 ? pipes : 1]();

    SoDB::init();
    SoNodeKit::init();
    SoInteraction::init();
    // Every pipe needs its own render cache in each separator. The count is raised when needed,
    // never lowered.
    if (pipes > SoSeparator::getNumRenderCaches())
        SoSeparator::setNumRenderCaches(pipes);
    setRealTime(0.0);

    m_sceneRoot = new SoSeparator;
    m_sceneRoot->ref();
    m_sceneRoot->setName("OIVSceneRoot");
    // Only the root's caching is turned off; separators below keep their own setting.
    m_sceneRoot->renderCaching.setValue(SoSeparator::OFF);
}

OIVAppShell::~OIVAppShell() { delete[] m_renderActions; }

void OIVAppShell::buildScene() {}

void OIVAppShell::handleEvents() {}

void OIVAppShell::setBackgroundColor(const SbColor &color)
{
    m_backgroundColor.setValue(color[0], color[1], color[2]);
}

void OIVAppShell::displayInit()
{
    SceneLock lock;
    const int pipe = ZOZOPipeNumber();
    SoBoxHighlightRenderAction *action = new SoBoxHighlightRenderAction(SbViewportRegion());
    // The scene holds no selection node, so there is never a box to draw;
    // without this the action searches the whole graph for selections after
    // every draw, a cost that grows with every carved cube.
    action->setVisible(FALSE);
    // Each pipe gets its own cache context, so display lists built in one GL context are not used
    // in another.
    action->setCacheContext(static_cast<uint32_t>(pipe));
    m_renderActions[pipe] = action;
    setRealTime(*ZOZOTime);
}

void OIVAppShell::frameUpdateScene()
{
    // Only the master display runs events and sensors, so they fire once per frame rather than
    // once per pipe.
    if (ZOZOMasterDisplay()) {
        handleEvents();
        SoSensorManager *sensors = SoDB::getSensorManager();
        // The delay queue runs first, then realTime is advanced, then timers run, so timers see
        // this frame's time.
        sensors->processDelayQueue(TRUE);
        setRealTime(*ZOZOTime);
        sensors->processTimerQueue();
    }
}

void OIVAppShell::frameUpdate()
{
    {
        SceneLock lock;
        frameUpdateScene();
    }
    // No display thread starts drawing this frame before the master has run
    // Inventor's sensors for it.
    ZOZODisplayBarrier();
}

void OIVAppShell::frameDraw()
{
    // The push and pop around the draw leave the runtime's GL state and matrix as they were.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glClearColor(m_backgroundColor[0], m_backgroundColor[1], m_backgroundColor[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    {
        // Nodes may leave long drawing that needs no Inventor data for after
        // the traversal, so the SceneLock is held only while Inventor works.
        DeferredDraws after(ZOZOGetFrameNumber());
        {
            SceneLock lock;
            drawInventorScene(m_renderActions[ZOZOPipeNumber()], m_sceneRoot);
        }
        after.drawAll();
    }
    glPopMatrix();
    glPopAttrib();
}

void OIVAppShell::drawInventorScene(SoGLRenderAction *action, SoSeparator *root)
{
    if (!action || !root)
        return;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ZOZOGetViewport(&vx, &vy, &vw, &vh);
    ZOZOGetWindowGeometry(&wx, &wy, &ww, &wh);
    // The region has the window's size, with the runtime's viewport pixels inside it.
    SbViewportRegion region(static_cast<short>(ww), static_cast<short>(wh));
    region.setViewportPixels(static_cast<short>(vx), static_cast<short>(vy), static_cast<short>(vw),
                             static_cast<short>(vh));
    action->setViewportRegion(region);

    SoState *state = action->getState();
    if (!state)
        state = action->getState();
    if (state)
        SoGLLazyElement::getInstance(state)->reset(state, 0x7fff);

    float eye[3] = {0, 0, 0}, forward[3] = {0, 0, -1};
    float frustum[6] = {0, 0, 0, 0, 0, 0}, projection[16];
    ZOZOGetPosition(ZOZO_LEFT_EYE_NAV, eye);
    ZOZOGetVector(ZOZO_HEAD_FRONT_NAV, forward);
    ZOZOGetProjection(static_cast<ZOZO_WALL_ID>(ZOZOWallTLS[ZOZOUniqueIndex()]), ZOZO_LEFT_EYE_NAV,
                      frustum, projection);

    if (state) {
        SbViewVolume volume;
        volume.frustum(frustum[0], frustum[1], frustum[2], frustum[3], frustum[4], frustum[5]);
        // Turns the camera from looking down -Z to the head's forward vector, then moves it to the
        // left eye.
        volume.rotateCamera(
            SbRotation(SbVec3f(0, 0, -1), SbVec3f(forward[0], forward[1], forward[2])));
        volume.translateCamera(SbVec3f(eye[0], eye[1], eye[2]));
        SoViewVolumeElement::set(state, root, volume);
        // Passes the viewing and projection matrices already loaded in GL to Inventor's state.
        SoViewingMatrixElement::set(state, root, currentGLMatrix(GL_MODELVIEW_MATRIX));
        SoProjectionMatrixElement::set(state, root, currentGLMatrix(GL_PROJECTION_MATRIX));
    }
    root->touch();
    // GL_NORMALIZE brings normals back to unit length after transforms that scale.
    glEnable(GL_NORMALIZE);
    action->setTransparencyType(SoGLRenderAction::SCREEN_DOOR);
    action->setTransparencyType(SoGLRenderAction::BLEND);
    action->apply(root);
}

void OIVAppShell::DisplayInitCB(OIVAppShell *shell)
{
    // A null shell is reported and the call does nothing; the same holds for the other two
    // callbacks.
    if (!shell) {
        fprintf(stderr, "No OIVAppShell for threadInit!\n");
        return;
    }
    shell->displayInit();
}

void OIVAppShell::FrameDrawCB(OIVAppShell *shell)
{
    if (!shell) {
        fprintf(stderr, "No OIVAppShell for frameDraw!\n");
        return;
    }
    shell->frameDraw();
}

void OIVAppShell::FrameUpdateCB(OIVAppShell *shell)
{
    if (!shell) {
        fprintf(stderr, "No OIVAppShell for frameUpdate!\n");
        return;
    }
    shell->frameUpdate();
}
