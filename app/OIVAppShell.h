// OIVAppShell: draws one Open Inventor scene graph inside the runtime's three
// display callbacks. The runtime has already loaded the wall's and eye's
// projection and view into OpenGL when the draw callback runs; the shell makes
// Inventor draw with exactly those matrices. Each draw holds the SceneLock
// only while Inventor traverses the scene; what a node deferred for after the
// traversal (DeferredDraws: the block's mesh) is drawn without it, so that
// the application thread never waits for a long draw.
#ifndef VOXMOLD_OIVAPPSHELL_H
#define VOXMOLD_OIVAPPSHELL_H

#include <Inventor/SbColor.h>

class SoGLRenderAction;
class SoSeparator;

class OIVAppShell {
  public:
    OIVAppShell(int argc, char **argv);
    virtual ~OIVAppShell();

    virtual void buildScene();
    virtual void displayInit();
    virtual void frameDraw();
    virtual void frameUpdate();
    virtual void handleEvents();

    void drawInventorScene(SoGLRenderAction *action, SoSeparator *root);
    void setBackgroundColor(const SbColor &color);

    static void DisplayInitCB(OIVAppShell *shell);
    static void FrameDrawCB(OIVAppShell *shell);
    static void FrameUpdateCB(OIVAppShell *shell);

  protected:
    // The Inventor work of the frame update, called with the SceneLock held:
    // the master display thread runs Inventor's sensor queues and advances
    // "realTime".
    void frameUpdateScene();

    // Entry p is written once by the display thread of pipe p.
    SoGLRenderAction **m_renderActions;
    SbColor m_backgroundColor;
    SoSeparator *m_sceneRoot;
};

#endif
