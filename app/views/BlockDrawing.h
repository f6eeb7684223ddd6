// BlockDrawing: the block drawn as one mesh of the faces that border empty
// space, derived from the octree of SculptCubes, which stays the document
// (what "scene.iv" holds and the haptic graph mirrors).
//
// How it keeps in step: the carving code brackets its changes with an Edit
// and names the octree cube whose subtree changed (cubeChanged); every other
// change below the block's separator reaches it through Inventor's
// notification (BlockSeparator::notify) and makes it derive the whole block
// again. Derivation reads the octree and its Inventor nodes and fills the
// cells of a BlockMesh; it runs when a frame first draws the block, so a
// carve is in the first frame whose drawing begins after it, and every draw
// of that frame (every wall, every pipe) uses the same version.
//
// The octree is drawn as a mesh only while it has the shape the carving code
// gives it (cubes where their octants belong, edges halving level by level,
// no material of their own below the root cube, nothing else in their
// separators); anything else is drawn cube by cube by Inventor, as before.
//
// Threads: every member is used under the SceneLock (application thread
// while it carves, display threads while they traverse the scene), except
// that the versions handed out are immutable and drawn without it.
#ifndef VOXMOLD_BLOCKDRAWING_H
#define VOXMOLD_BLOCKDRAWING_H

#include "BlockMesh.h"

#include <functional>
#include <memory>
#include <vector>

class SbVec3f;
class SculptCube;
class SoNode;
class SoSeparator;

class BlockDrawing {
  public:
    enum class Mode {
        Mesh,  // the derived mesh, drawn without the SceneLock
        Cubes, // every cube by Inventor, under the SceneLock (the drawing of old)
    };

    // `block` is the separator that holds the block's root cube, `root`
    // gives the root cube (asked again at every derivation).
    BlockDrawing(SoSeparator *block, std::function<SculptCube *()> root);

    // VOXMOLD_DRAWING=cubes chooses the cube-by-cube drawing, anything else
    // the mesh.
    static Mode modeFromEnvironment();
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }

    // Brackets a change of the octree that names its extent through
    // cubeChanged; nesting is allowed (the carving code recurses).
    class Edit {
      public:
        explicit Edit(BlockDrawing *drawing);
        ~Edit();
        Edit(const Edit &) = delete;
        Edit &operator=(const Edit &) = delete;

      private:
        BlockDrawing *m_drawing;
    };
    // The subtree of the octree cube centred at `centre` (block frame,
    // millimetres) with edge `edge` changed.
    void cubeChanged(const SbVec3f &centre, int edge);
    // Something below the block's separator changed (Inventor notification).
    void notified();
    // Derive the whole block again at the next draw.
    void rebuild() { m_rebuild = true; }

    // For a draw of frame `frame` (negative: not part of a runtime frame):
    // brings the mesh up to date at the frame's first draw and returns the
    // frame's version; null when the block must be drawn cube by cube.
    std::shared_ptr<const BlockMeshVersion> versionForFrame(long frame);
    // Derives what changed and publishes, without drawing (tests, benchmarks).
    std::shared_ptr<const BlockMeshVersion> sync();

    // The separator of the root cube (drawn as the mesh), or null.
    SoNode *rootSeparator() const;
    bool regular() const { return m_regular; }
    const BlockMesh *mesh() const { return m_mesh.get(); }
    // Number of whole-block derivations so far (tests).
    long rebuilds() const { return m_rebuilds; }

    // Draws a version with the OpenGL state of the moment; the modelview
    // is the root cube's frame (millimetres, centred on the block).
    static void draw(const BlockMeshVersion &version);

  private:
    struct Box {
        int lo[3], hi[3]; // cells, half-open
    };
    void derive(const Box &box);
    bool walk(SculptCube *node, const int origin[3], int edge, bool is_root, const Box &box);

    SoSeparator *m_block;
    std::function<SculptCube *()> m_root;
    Mode m_mode;
    std::unique_ptr<BlockMesh> m_mesh;
    int m_edit_depth = 0;
    bool m_rebuild = true;
    bool m_regular = false;
    std::vector<Box> m_changed; // since the last derivation
    long m_rebuilds = 0;
};

#endif
