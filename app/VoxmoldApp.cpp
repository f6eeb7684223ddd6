#include "VoxmoldApp.h"

#include "BlockDrawing.h"
#include "BlockSeparator.h"
#include "BlockTree.h"
#include "CarveTrigger.h"
#include "ClusterReplication.h"
#include "FrameProbes.h"
#include "IVFile.h"
#include "LoneReplication.h"
#include "ModelLoader.h"
#include "SceneBuilder.h"
#include "SceneLock.h"
#include "SceneWriter.h"
#include "SculptCube.h"
#include "SiteReplication.h"
#include "WandStylusFeeder.h"
#include "cubeStack.h"

#include "haptics/gstCallbacks.h"
#include "haptics/gstPHANToM.h"
#include "haptics/gstPHANToM_SCP.h"
#include "haptics/gstScene.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstTransformMatrix.h"
#include "haptics/gstTranslateManipulator.h"
#include "zozo_ogl.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTransform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

// The distribution layer's role query (node 0, or no cluster, is the master).
extern "C" int ZOZODistribMaster(void);

namespace {

const char *const kDeviceName = "Default PHANToM";
const char *const kSceneFile = "scene.iv";

// Pass counter of update(): the tool size changes once per kToolSizePasses,
// the block is carved once per kCarvePasses while the button is held.
int freq = 0;
const int kToolSizePasses = 5000;
const int kCarvePasses = 50;

} // namespace

VoxmoldApp::VoxmoldApp(int argc, char **argv)
    : OIVAppShell(argc, argv), Observer(), m_keyDown(ZOZOgetbutton), m_canTranslate(false),
      m_stylusButtonOn(0), m_hapSwitch(nullptr), m_defectGroup(nullptr), m_defectMesh(nullptr),
      m_defectSwitch(nullptr), m_defectSep(nullptr), m_defectFitTransform(nullptr),
      m_defectTransform(nullptr), m_hapFitSeparator(nullptr), m_ghostSep(nullptr),
      newCubeSep(nullptr), rootOIVSep(nullptr), m_phantomOffset(nullptr),
      m_phantomTransform(nullptr), ptr(nullptr), m_hapScene(nullptr), m_hapRoot(nullptr),
      m_hapCube(nullptr), m_tempHapRoot(nullptr), rootGHOSTSep(nullptr), m_phantom(nullptr),
      m_phantomSCP(nullptr), m_translateManip(nullptr), cs1(nullptr), csSize(0), csize(0),
      tempCube(nullptr), m_shapeKeyDown(false), m_exportKeyDown(false), m_hapFitWrapper(nullptr),
      m_carver(this, [this] { return ptr ? ptr->radius.getValue() : 0.5f; }), m_cluster(false),
      m_clusterMaster(true)
{
    m_defectBounds.makeEmpty();
    m_workspaceSize.makeEmpty();

    // On a cluster only the master has an arm: a slave opens no device and
    // runs no servo loop, whatever its environment names (the cluster script
    // gives every node the same environment).
    m_cluster = ZOZOConfig && ZOZODistribNumNodes() > 1;
    m_clusterMaster = !m_cluster || ZOZODistribMaster();
    if (m_cluster && !m_clusterMaster) {
        setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
        setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    }

    SceneBuilder(*this).hapticScene(kDeviceName);

    BlockSeparator::initClass();

    // On a desktop the stylus is driven by the simulated wand.
    if (m_clusterMaster && std::strcmp(m_phantom->getBackendName(), "virtual") == 0)
        m_wandFeeder.reset(new WandStylusFeeder(kDeviceName, m_phantom));
    m_trigger.reset(new CarveTrigger(m_phantom));
}

void VoxmoldApp::buildScene()
{
    SceneLock lock;

    SceneBuilder(*this).drawnScene(m_sceneRoot);

    if (ModelLoader::requestedAtStart()) {
        char model[] = "vtkdefect.iv";
        addIVFile(model);
    }

    startReplication();
    m_session.start(*m_replication);

    m_probes.reset(new FrameProbes);

    if (m_clusterMaster)
        m_hapScene->startServoLoop();
}

void VoxmoldApp::carveCells(const std::vector<CarveCell> &carves)
{
    if (carves.empty())
        return;
    // One snapshot for the servo loop after the whole set, not one a cell.
    SceneLock lock;
    m_hapScene->beginEditBatch();
    for (const CarveCell &c : carves)
        m_carver.carveCell(c, tempCube, csize);
    m_hapScene->endEditBatch();
}

int VoxmoldApp::cubesShown() const { return OctreeCarver::countShown(tempCube, csize); }

void VoxmoldApp::logFrame() { m_probes->logFrame(ZOZOGetFrameNumber(), cubesShown()); }

void VoxmoldApp::frameDraw()
{
    OIVAppShell::frameDraw();
    if (m_probes && ZOZOMasterDisplay())
        m_probes->frameDrawn(ZOZOGetFrameNumber());
}

void VoxmoldApp::startReplication()
{
    // The removed cells are held once: the cluster object and the site
    // messages are read from the same record.
    const std::shared_ptr<BlockCells> cells = std::make_shared<BlockCells>();
    std::unique_ptr<Replication> replication;
    if (m_cluster) {
        replication.reset(new ClusterReplication(*this, m_clusterMaster, m_tool,
                                                 ClusterReplication::runtimeChannel(), cells));
        const int nodes = ZOZODistribNumNodes();
        if (m_clusterMaster)
            std::printf("voxmold: master of %d nodes: the carving is drawn on every node\n", nodes);
        else
            std::printf("voxmold: node %d of %d: shows the master's block; no haptic device here\n",
                        ZOZOConfig->DistribID, nodes);
        std::fflush(stdout);
    } else
        replication.reset(new LoneReplication(*this));
    if (SiteReplication::configured())
        replication.reset(new SiteReplication(std::move(replication), m_sceneRoot, m_phantomOffset,
                                              SiteReplication::configOptions(), cells));
    // A block with replicas only ever loses material: carves then commute.
    if (m_cluster || SiteReplication::configured())
        m_carver.setRule(CarveRule::RemoveOnly);
    m_replication = std::move(replication);
}

void VoxmoldApp::modifyCube(SbVec3f cur, SbVec3f cen, int size, SculptCube *node)
{
    m_carver.modifyCube(cur, cen, size, node);
}

void VoxmoldApp::PointerGraphicCB(gstTransform *, void *data, void *user)
{
    VoxmoldApp *self = static_cast<VoxmoldApp *>(user);
    if (!data || !self)
        return;
    const gstTransformMatrix &contact = static_cast<gstGraphicsData *>(data)->transform;
    SbMatrix m;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m[row][column] = float(contact.get(row, column));
    if (self->m_replication)
        self->m_replication->placeDevicePointer(m);
}

void VoxmoldApp::setPhantomOffset(const SbVec3f &v)
{
    SceneLock lock;
    if (m_phantomOffset)
        m_phantomOffset->translation.setValue(v);
}

void VoxmoldApp::frameUpdate()
{
    {
        SceneLock lock;
        m_hapScene->updateEvents();
        m_hapScene->updateGraphics();
        if (ZOZOMasterDisplay()) {
            // Before the display barrier: every display thread of the node
            // draws this frame with it.
            if (m_replication)
                m_replication->frame();
            if (m_probes && m_probes->logging())
                logFrame();
        }
    }
    // Released before the shell's frame update, which takes the lock for its
    // own Inventor work and then waits at the display barrier without it.
    OIVAppShell::frameUpdate();
}

void VoxmoldApp::update(Subject *subject)
{
    // Touching a cube changes nothing beyond the force the servo loop renders.
    (void)static_cast<SculptCube *>(subject);
}

void VoxmoldApp::update()
{
    if (!m_clusterMaster) {
        // A slave never carves: it draws what the master passes. Its loop
        // only waits for Escape, without spinning a core.
        usleep(1000);
        return;
    }
    ++freq;
    // The application thread's own copy: the sphere's field is drawn by the
    // display threads and is touched only under the SceneLock.
    const float r = ptr ? m_tool.radius_mm() : 0.0f;

    if (freq % kToolSizePasses == 0) {
        const bool grow = m_keyDown(ZOZO_AKEY) != 0;
        const bool shrink = m_keyDown(ZOZO_BKEY) != 0;
        // Both steps start from r: with both keys down the tool shrinks.
        if (ptr && (grow || shrink))
            setToolRadius(shrink ? r - Tool::kStep_mm : r + Tool::kStep_mm);
        freq = 0;
    }

    std::cerr << "\nrad=" << r;

    if (m_wandFeeder)
        m_wandFeeder->feed();

    if (m_replication)
        m_replication->receive();

    // Where the button was down in the sample the trigger takes, and
    // nowhere else.
    m_stylusButtonOn = m_trigger->pass(freq % kCarvePasses == 0,
                                       [this, r](const SbVec3f &at) { return stylusCarve(at, r); });
    if (m_replication) {
        gstPoint contact;
        m_phantom->getSCP_WC(contact);
        const float at[3] = {float(contact.x), float(contact.y), float(contact.z)};
        m_replication->publish(at, m_tool);
    }

    if (m_keyDown(ZOZO_SPACEKEY)) {
        gstPoint contact;
        m_phantom->getSCP_WC(contact);
        std::cerr << "Initial PHANToM Position: " << contact.x << " " << contact.y << " "
                  << contact.z << std::endl;
    }

    // Once per press: the other tool shape.
    const bool shape_key = m_keyDown(ZOZO_KKEY) != 0;
    if (shape_key && !m_shapeKeyDown)
        setToolShape(m_tool.shape() == ToolShape::Sphere ? ToolShape::Cube : ToolShape::Sphere);
    m_shapeKeyDown = shape_key;

    // Once per press: the block as it is now, for a printer.
    const bool export_key = m_keyDown(ZOZO_EKEY) != 0;
    if (export_key && !m_exportKeyDown)
        exportStl();
    m_exportKeyDown = export_key;
}

bool VoxmoldApp::stylusCarve(const SbVec3f &at, float radius_mm)
{
    // Inside the block: the cell's corner from -16 up to 15 on every axis.
    const float half = float(csize / 2);
    for (int a = 0; a < 3; ++a)
        if (!(at[a] >= -half && at[a] < half))
            return false;
    if (m_replication) {
        Tool tool = m_tool;
        tool.setRadius(radius_mm);
        const float tip[3] = {at[0], at[1], at[2]};
        m_replication->stylusCarve(tip, tool);
    }
    return true;
}

void VoxmoldApp::setToolRadius(float radius_mm)
{
    SceneLock lock;
    // Held keys step on past either end; the tool stays one carving can use.
    m_tool.setRadius(radius_mm);
    if (m_replication)
        m_replication->toolChanged(m_tool);
}

void VoxmoldApp::setToolShape(ToolShape shape)
{
    SceneLock lock;
    m_tool.setShape(shape);
    if (m_replication)
        m_replication->toolChanged(m_tool);
}

void VoxmoldApp::carveAtTip(const float at_mm[3])
{
    SceneLock lock;
    // One snapshot per carve for the servo loop, not one per node.
    m_hapScene->beginEditBatch();
    modifyCube(SbVec3f(at_mm[0], at_mm[1], at_mm[2]), SbVec3f(0.0f, 0.0f, 0.0f), csize, tempCube);
    m_hapScene->endEditBatch();
}

void VoxmoldApp::restoreBlock(const BlockTree &tree)
{
    // The same cubes in the same order.
    SceneLock lock;
    m_hapScene->beginEditBatch();
    tree.restore(tempCube, this);
    m_hapScene->endEditBatch();
    if (m_blockDrawing)
        m_blockDrawing->rebuild();
}

VoxmoldApp::~VoxmoldApp()
{
    if (m_hapScene)
        m_hapScene->stopServoLoop();
    if (m_replication)
        m_replication->stop();
    writeScene();
    exportStl();
    m_probes.reset();

    // The haptic nodes this object made; the drawn graph stays with the
    // shell's root, which keeps its reference until the process ends, and
    // draws its block cube by cube from now on.
    SceneLock lock;
    if (newCubeSep)
        static_cast<BlockSeparator *>(newCubeSep)->setDrawing(nullptr);
    m_carver.setDrawing(nullptr);
    m_blockDrawing.reset();
    m_pointer.reset();
    m_replication.reset();
    m_wandFeeder.reset();
    delete m_hapScene;
    m_hapScene = nullptr;
    delete m_defectMesh;
    m_defectMesh = nullptr;
    delete m_hapFitSeparator;
    delete m_hapFitWrapper;
    OctreeCarver::deleteOctree(tempCube);
    tempCube = nullptr;
    delete cs1;
    delete m_phantomSCP;
    delete m_phantom;
    delete m_translateManip;
    delete m_tempHapRoot;
    delete m_hapRoot;
}

void VoxmoldApp::writeScene()
{
    SceneLock lock;
    SceneWriter::write(m_sceneRoot, kSceneFile);
}

void VoxmoldApp::addIVFile(char *)
{
    SceneLock lock;
    if (gstSeparator *wrapper = ModelLoader::add(*this))
        m_hapFitWrapper = wrapper;
}

bool VoxmoldApp::openBlock(const char *path)
{
    if (m_cluster && !m_clusterMaster) {
        std::printf("voxmold: node %d shows the block the master opens; %s is not read here\n",
                    ZOZOConfig->DistribID, path);
        std::fflush(stdout);
        return true;
    }
    return m_session.open(path, csize, m_tool);
}

void VoxmoldApp::exportStl() { BlockSession::exportStl(tempCube); }
