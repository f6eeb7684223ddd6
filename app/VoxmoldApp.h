// VoxmoldApp: the sculpting application. It keeps the scene twice — an
// Inventor graph that the display threads draw and a haptic graph that the
// servo loop renders forces from — and carves the block in both at once.
// This class is the wiring and the update loop; what it hands out is a class
// of its own each: the two scenes are made by SceneBuilder, the model beside
// the block placed by ModelLoader, an earlier block opened and the block
// exported by BlockSession, the tool drawn by ToolPointer, the frames
// watched by FrameProbes, the octree carved by OctreeCarver.
//
// Threads:
//   - the application thread builds the scene, runs update() pass after pass
//     and carves (modifyCube, through OctreeCarver; addIVFile); every change
//     of the drawn graph is made under the SceneLock;
//   - every display thread runs frameUpdate() once per frame: the haptic
//     layer's event and graphics callbacks (cube touch notifications,
//     PointerGraphicCB, the cubes' GraphicCB) run there under the SceneLock;
//   - the haptic servo loop reads only the haptic layer's own snapshot.
//
// The cubes are the document; the block is drawn from a mesh derived from
// them (BlockDrawing), which the carving code keeps informed of what it
// changes.
//
// How the block is kept in step with its replicas (a copy alone, a
// cluster's nodes, other sites) is a Replication chosen once in buildScene;
// every carve, the stylus's or one received, enters the block through it,
// and it carves into this object as the BlockDocument.
//
// The frame update holds the SceneLock around its haptic work but not across
// the display barrier that ends the shell's frame update: with several pipes
// a lock held into the barrier would keep the other display threads from
// reaching it. Inventor itself is not thread-safe here (SoDB::writelock is a
// no-op in this Coin), so the SceneLock stands in for Inventor's write lock.
#ifndef VOXMOLD_VOXMOLDAPP_H
#define VOXMOLD_VOXMOLDAPP_H

#include "BlockDocument.h"
#include "BlockSession.h"
#include "OIVAppShell.h"
#include "Observer.h"
#include "OctreeCarver.h"
#include "Replication.h"
#include "Tool.h"
#include "ToolPointer.h"

#include "haptics/gstPoint.h"
#include "zozo_ids.h"

#include <Inventor/SbBox.h>
#include <Inventor/SbLinear.h>
#include <Inventor/SbString.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class BlockDrawing;
class CarveTrigger;
class FrameProbes;
class IVFile;
class SculptCube;
class SoGroup;
class SoSeparator;
class SoSphere;
class SoSwitch;
class SoTransform;
class SoTransformSeparator;
class WandStylusFeeder;
class cubeStack;
class gstPHANToM;
class gstPHANToM_SCP;
class gstScene;
class gstSeparator;
class gstTransform;
class gstTranslateManipulator;

class VoxmoldApp : public OIVAppShell, public Observer, public BlockDocument {
  public:
    VoxmoldApp(int argc, char **argv);
    ~VoxmoldApp() override;

    void buildScene() override;
    void frameUpdate() override;
    // The shell's draw, then (test switch VOXMOLD_SNAPSHOT_AT) a picture of
    // what was drawn.
    void frameDraw() override;
    // One pass of the interaction loop (application thread).
    virtual void update();
    // A cube's touch state changed (display thread, under the SceneLock).
    void update(Subject *subject) override;

    static void PointerGraphicCB(gstTransform *node, void *data, void *user);

    SbBox3f getWorkspaceSize() { return m_workspaceSize; }
    void setPhantomOffset(const SbVec3f &v);

    // Opens a "scene.iv" written earlier (BlockSession), before buildScene,
    // which then starts from that block: alone it is rebuilt cube for cube;
    // on a cluster the master's opened cells are carved into the block every
    // node shows; at sites they are shared like carves. False, with a
    // message naming the file and the reason, when it is not a block
    // voxmold wrote. A cluster's slave opens nothing: it shows the master's.
    bool openBlock(const char *path);
    // Writes the block's outer surface to "scene.stl" (BlockSession), as the
    // E key does and the destructor does after "scene.iv". Application
    // thread.
    void exportStl();

    // Loads "vtkdefect.iv" beside the block and makes it touchable
    // (ModelLoader).
    void addIVFile(char *filename);

    // Carves at `cur` in `node`, an octree cube of edge `size` centred at
    // `cen` (haptic millimetres), by OctreeCarver. The caller holds the
    // SceneLock.
    void modifyCube(SbVec3f cur, SbVec3f cen, int size, SculptCube *node);

    // The carving walk: its rule (what a carve does where material was
    // already carved) is the application thread's to set, before the
    // display threads run.
    using CarveRule = OctreeCarver::Rule;
    OctreeCarver &carver() { return m_carver; }
    // Cells carved as one edit of the scene, each as a tool of its level at
    // its cell does (the one path of every carve of a shared block, local or
    // not). Takes the SceneLock.
    void carveCells(const std::vector<CarveCell> &carves) override;

    // On a cluster (several nodes, display data distributed): whether this
    // node is one, and whether it is the master, the one node that carves.
    bool onCluster() const { return m_cluster; }
    bool clusterMaster() const { return m_clusterMaster; }
    // The cubes the block shows now (the caller holds the SceneLock).
    int cubesShown() const;

    // How the block is drawn: its derived mesh (BlockDrawing); null before
    // buildScene.
    BlockDrawing *blockDrawing() const { return m_blockDrawing.get(); }

    // Where update() reads keys; the runtime's key table unless a test
    // replaces it.
    int (*m_keyDown)(ZOZODevice key);

    // The tool (application thread).
    const Tool &tool() const { return m_tool; }
    // The tool's radius in millimetres, which the pointer sphere shows. The
    // application thread owns the value and reads it without a lock; the
    // sphere's field, which display threads draw, is written only under the
    // SceneLock (setToolRadius takes it).
    float toolRadius() const { return m_tool.radius_mm(); }
    void setToolRadius(float radius_mm);
    // The tool's shape (the K key switches it); the pointer shows it.
    ToolShape toolShape() const { return m_tool.shape(); }
    void setToolShape(ToolShape shape);

    bool m_canTranslate;
    int m_stylusButtonOn;
    SbString m_defectFilename;
    SoSwitch *m_hapSwitch;
    SbBox3f m_defectBounds;
    SoGroup *m_defectGroup;
    IVFile *m_defectMesh;
    SoSwitch *m_defectSwitch;
    SoSeparator *m_defectSep;
    SoTransform *m_defectFitTransform;
    SoTransform *m_defectTransform;
    gstSeparator *m_hapFitSeparator;
    SoSeparator *m_ghostSep;
    SoSeparator *newCubeSep;
    SoTransformSeparator *rootOIVSep;
    SoTransform *m_phantomOffset;
    SoTransform *m_phantomTransform;
    SoSphere *ptr;
    gstScene *m_hapScene;
    gstSeparator *m_hapRoot;
    gstSeparator *m_hapCube;
    gstSeparator *m_tempHapRoot;
    gstSeparator *rootGHOSTSep;
    gstPHANToM *m_phantom;
    gstPHANToM_SCP *m_phantomSCP;
    gstTranslateManipulator *m_translateManip;
    SbBox3f m_workspaceSize;
    gstPoint currentPosition, previousPosition;
    cubeStack *cs1;
    int csSize;
    int csize;
    SculptCube *tempCube;

  private:
    // Makes the scene into the fields above and the pointer's below.
    friend class SceneBuilder;

    // The tool; the application thread owns it.
    Tool m_tool;
    bool m_shapeKeyDown; // the K key at the last pass (application thread)
    // The tool as drawn at the stylus (under the SceneLock).
    std::unique_ptr<ToolPointer> m_pointer;
    // The document's side of the replication (BlockDocument).
    void carveAtTip(const float at_mm[3]) override;
    void restoreBlock(const BlockTree &tree) override;
    void showTool(ToolShape shape, float radius_mm, const float *at_mm) override
    {
        if (m_pointer)
            m_pointer->show(shape, radius_mm, at_mm);
    }
    void placeTool(const SbMatrix &pointer) override
    {
        if (m_pointer)
            m_pointer->place(pointer);
    }

    // Where and when the stylus carves (application thread).
    std::unique_ptr<CarveTrigger> m_trigger;

    // The stylus carves at `at` (haptic millimetres, whole) when it is
    // inside the block, through the replication (which carves nothing for a
    // copy that only watches). True when `at` is inside.
    bool stylusCarve(const SbVec3f &at, float radius_mm);

    // The block openBlock read, until buildScene has used it; the export.
    BlockSession m_session;
    bool m_exportKeyDown; // the E key at the last pass (application thread)

    // Writes the drawn scene to "scene.iv" through a temporary file, so a
    // failed write leaves an earlier good file in place.
    void writeScene();

    // Chooses the replication (buildScene): the cluster's on a cluster, else
    // a copy alone; either shared with other sites when networking is on.
    void startReplication();
    void logFrame(); // master display thread, under the SceneLock

    // The outer separator of the model's haptic mirror, under m_hapRoot.
    gstSeparator *m_hapFitWrapper;
    // Feeds the virtual device from the simulated wand (application thread);
    // null when the device is not the virtual one.
    std::unique_ptr<WandStylusFeeder> m_wandFeeder;
    // The block's drawing, derived from the octree; used under the SceneLock.
    std::unique_ptr<BlockDrawing> m_blockDrawing;

    // The carving walk; a walk outside carveCell carves with the pointer
    // sphere's radius. Written by the application thread only (before the
    // display threads run, or under the SceneLock while carving).
    OctreeCarver m_carver;
    // Set by buildScene; used by the application thread, and by display
    // threads through frame() and placeDevicePointer() under the SceneLock.
    std::unique_ptr<Replication> m_replication;

    // Cluster. Set by the constructor, read-only afterwards.
    bool m_cluster;
    bool m_clusterMaster;
    // Test switches that watch the frames (a line each, a picture on
    // request); set by buildScene, used by the master display thread.
    std::unique_ptr<FrameProbes> m_probes;
};

#endif
