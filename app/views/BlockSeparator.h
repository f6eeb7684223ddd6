// BlockSeparator: the separator that holds the block ("newCube_separator").
// For every action but drawing it is an SoSeparator, and it writes itself as
// one ("Separator"), so "scene.iv" does not change. When it draws, the root
// cube's separator among its children is drawn as the block's derived mesh
// (BlockDrawing) instead of cube by cube: Inventor sets up the state that a
// cube of the block would be drawn with, and the mesh is drawn in that state,
// after the traversal and without the SceneLock when the shell arranged for
// it (DeferredDraws), at once otherwise.
//
// Threads: as every Inventor node, used under the SceneLock.
#ifndef VOXMOLD_BLOCKSEPARATOR_H
#define VOXMOLD_BLOCKSEPARATOR_H

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSubNode.h>

class BlockDrawing;
class SoCube;

class BlockSeparator : public SoSeparator {
    SO_NODE_HEADER(BlockSeparator);

  public:
    // Once, after SoDB::init.
    static void initClass();
    BlockSeparator();

    // The drawing that this separator's root cube is drawn with (not owned;
    // null: draws as a plain separator).
    void setDrawing(BlockDrawing *drawing) { m_drawing = drawing; }
    BlockDrawing *drawing() const { return m_drawing; }

    const char *getFileFormatName() const override;
    void GLRender(SoGLRenderAction *action) override;
    void GLRenderBelowPath(SoGLRenderAction *action) override;
    void notify(SoNotList *list) override;

  protected:
    ~BlockSeparator() override;

  private:
    // Draws `root` (the root cube's separator, at path index `index`) as the
    // mesh; false when the mesh cannot stand in for it this time.
    bool renderRoot(SoGLRenderAction *action, SoNode *root);

    BlockDrawing *m_drawing = nullptr;
    // A cube of no size: drawing it makes Inventor send to OpenGL the state
    // the block's cubes are drawn with, and draws nothing.
    SoCube *m_state_probe = nullptr;
};

#endif
