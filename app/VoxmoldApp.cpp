#include "VoxmoldApp.h"

#include "BlockDrawing.h"
#include "BlockFile.h"
#include "BlockSeparator.h"
#include "BlockStl.h"
#include "CarveTrigger.h"
#include "ClusterReplication.h"
#include "FrameSnapshot.h"
#include "IVFile.h"
#include "LoneReplication.h"
#include "OctreeCarver.h"
#include "SceneLock.h"
#include "SceneWriter.h"
#include "SculptCube.h"
#include "SiteReplication.h"
#include "Tool.h"
#include "WandStylusFeeder.h"
#include "cubeStack.h"

#include "haptics/gstCallbacks.h"
#include "haptics/gstCube.h"
#include "haptics/gstPHANToM.h"
#include "haptics/gstPHANToM_SCP.h"
#include "haptics/gstScene.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstTransformMatrix.h"
#include "haptics/gstTranslateManipulator.h"
#include "haptics/gstTriPolyMeshHaptic.h"
#include "zozo_ogl.h"

#include <GL/gl.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>
#include <Inventor/nodes/SoUnits.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The distribution layer's role query (node 0, or no cluster, is the master).
extern "C" int ZOZODistribMaster(void);

namespace {

const char *const kDeviceName = "Default PHANToM";
const char *const kSceneFile = "scene.iv";
const char *const kStlFile = "scene.stl";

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
      tempCube(nullptr), m_shapeKeyDown(false), m_pointerSep(nullptr), m_pointerCube(nullptr),
      m_exportKeyDown(false), m_hapFitWrapper(nullptr),
      m_carver(this, [this] { return ptr ? ptr->radius.getValue() : 0.5f; }), m_cluster(false),
      m_clusterMaster(true), m_frameLog(nullptr)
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

    m_phantom = new gstPHANToM(kDeviceName, 1);

    m_hapScene = new gstScene;
    m_hapRoot = new gstSeparator;
    m_tempHapRoot = new gstSeparator;
    m_hapScene->setRoot(m_hapRoot);

    m_phantomSCP = new gstPHANToM_SCP;
    m_phantom->setSCPNode(m_phantomSCP);
    m_phantomSCP->setGraphicsCallback(PointerGraphicCB, this);

    m_hapRoot->addChild(m_phantom);
    m_hapRoot->addChild(m_phantomSCP);

    m_translateManip = new gstTranslateManipulator;
    m_translateManip->setUseStylusSwitch(0);
    m_phantom->setManipulator(m_translateManip);

    const gstWorkspace &w = m_phantom->getInfo()->maxWorkspace;
    m_workspaceSize.setBounds(float(w.xMin), float(w.yMin), float(w.zMin), float(w.xMax),
                              float(w.yMax), float(w.zMax));

    csize = 32;
    m_defectFilename.makeEmpty();

    BlockSeparator::initClass();

    // On a desktop the stylus is driven by the simulated wand.
    if (m_clusterMaster && std::strcmp(m_phantom->getBackendName(), "virtual") == 0)
        m_wandFeeder.reset(new WandStylusFeeder(kDeviceName, m_phantom));
    m_trigger.reset(new CarveTrigger(m_phantom));
}

void VoxmoldApp::buildScene()
{
    SceneLock lock;

    m_ghostSep = new SoSeparator;
    m_ghostSep->setName("ghost_separator");
    SoUnits *units = new SoUnits;
    units->setName("units_mm");
    units->units.setValue(SoUnits::MILLIMETERS);
    m_ghostSep->addChild(units);
    m_phantomOffset = new SoTransform;
    m_phantomOffset->setName("phantom_offset");
    m_phantomOffset->translation.setValue(-70.0f, 1800.189f, -60.787f);
    m_ghostSep->addChild(m_phantomOffset);

    SoPointLight *light = new SoPointLight;
    light->setName("pointLight");
    light->location.setValue(-20.0f, 15.0f, 20.0f);
    m_sceneRoot->addChild(light);
    m_sceneRoot->addChild(m_ghostSep);

    m_phantomTransform = new SoTransform;
    m_phantomTransform->setName("phantom_transform");

    const SbVec3f centre = m_workspaceSize.getCenter();
    float width = 0.0f, height = 0.0f, depth = 0.0f;
    if (!m_workspaceSize.isEmpty())
        m_workspaceSize.getSize(width, height, depth);
    const SbVec3f &lo = m_workspaceSize.getMin();
    const SbVec3f &hi = m_workspaceSize.getMax();
    std::cerr << "Phantom Work space" << centre[0] << "  " << centre[1] << "  " << centre[2]
              << " \n ";
    std::cerr << width << "  " << height << "  " << depth << " \n";
    std::cerr << "MinBox :: " << lo[0] << " " << lo[1] << "  " << lo[2] << "  \n";
    std::cerr << "MaxBox :: " << hi[0] << " " << hi[1] << "  " << hi[2] << "  \n";
    std::cerr.flush();

    // A separator like any other to every reader and writer of the scene,
    // which draws the block from its derived mesh.
    BlockSeparator *block = new BlockSeparator;
    newCubeSep = block;
    newCubeSep->setName("newCube_separator");
    newCubeSep->ref();
    m_blockDrawing.reset(new BlockDrawing(block, [this] { return tempCube; }));
    block->setDrawing(m_blockDrawing.get());
    m_carver.setDrawing(m_blockDrawing.get());

    tempCube = new SculptCube;
    tempCube->val = 0;
    tempCube->lod = 0;
    tempCube->parent = nullptr;
    tempCube->rollno = 0;
    SbMatrix at_origin;
    at_origin.setTranslate(SbVec3f(0.0f, 0.0f, 0.0f));
    tempCube->setTransform(at_origin);
    tempCube->setSize(float(csize));
    tempCube->attach(this);
    // The block and every cube carved out of it inherit this colour. The
    // red material after the block in "newCube_separator" comes too late in
    // traversal to colour anything drawn before it.
    tempCube->setDiffuseColor(SbVec3f(1.0f, 0.0f, 0.0f));

    newCubeSep->addChild(tempCube->getOIVNode());
    m_hapRoot->addChild(tempCube->getGHOSTNode());

    SoMaterial *red = new SoMaterial;
    red->diffuseColor.setValue(1.0f, 0.0f, 0.0f);
    newCubeSep->addChild(red);

    SoSeparator *pointerSep = new SoSeparator;
    pointerSep->setName("phantom_graphic_separator");
    pointerSep->addChild(m_phantomTransform);
    m_ghostSep->addChild(pointerSep);
    ptr = new SoSphere;
    ptr->radius.setValue(m_tool.radius_mm());
    pointerSep->addChild(ptr);
    // The cube tool's pointer, shown in the sphere's place while it is the
    // tool; each is held here too, so neither goes while the other shows.
    ptr->ref();
    m_pointerSep = pointerSep;
    m_pointerCube = new SoCube;
    m_pointerCube->ref();

    m_ghostSep->addChild(newCubeSep);

    // Off by default: VOXMOLD_LOAD_MODEL=1 adds "vtkdefect.iv" from the
    // working directory (the program's own copy is data/vtkdefect.iv in the
    // source tree) before the servo loop starts.
    const char *load_model = std::getenv("VOXMOLD_LOAD_MODEL");
    if (load_model && std::strcmp(load_model, "1") == 0) {
        char model[] = "vtkdefect.iv";
        if (access(model, R_OK) != 0) {
            char here[4096];
            std::cerr << "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=1 reads " << model
                      << " from the working directory, "
                      << (getcwd(here, sizeof here) ? here : "(unknown)")
                      << "; copy data/vtkdefect.iv there" << std::endl;
        }
        addIVFile(model);
    } else if (load_model && *load_model && std::strcmp(load_model, "0") != 0) {
        std::cerr << "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=\"" << load_model
                  << "\" is not 1 (load vtkdefect.iv) or 0; no model loaded" << std::endl;
    }

    startReplication();
    startFromOpened();

    const char *log = std::getenv("VOXMOLD_FRAME_LOG");
    if (log && *log) {
        m_frameLog = std::fopen(log, "w");
        if (!m_frameLog)
            std::cerr << "ERROR: (VoxmoldApp::buildScene) VOXMOLD_FRAME_LOG: cannot write \"" << log
                      << "\": " << std::strerror(errno) << std::endl;
    }
    const char *snapshot = std::getenv("VOXMOLD_SNAPSHOT_AT");
    if (snapshot && *snapshot)
        m_snapshot.reset(new FrameSnapshot(snapshot));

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
        carveCell(c);
    m_hapScene->endEditBatch();
}

int VoxmoldApp::cubesShown() const { return OctreeCarver::countShown(tempCube, csize); }

void VoxmoldApp::logFrame()
{
    std::fprintf(m_frameLog, "frame %d cubes %d\n", ZOZOGetFrameNumber(), cubesShown());
    std::fflush(m_frameLog);
}

void VoxmoldApp::frameDraw()
{
    OIVAppShell::frameDraw();
    if (m_snapshot && ZOZOMasterDisplay())
        m_snapshot->frameDrawn(ZOZOGetFrameNumber());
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

CarveCell VoxmoldApp::carveAt(const SbVec3f &curr, float radius_mm) const
{
    Tool tool = m_tool;
    tool.setRadius(radius_mm);
    const float at[3] = {curr[0], curr[1], curr[2]};
    return tool.carveAt(at);
}

void VoxmoldApp::carveCell(const CarveCell &carve)
{
    if (!tempCube || !BlockLedger::validCarve(carve))
        return;
    SceneLock lock;
    m_hapScene->beginEditBatch();
    m_carver.carveCell(carve, tempCube, csize);
    m_hapScene->endEditBatch();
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
            if (m_frameLog)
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

void VoxmoldApp::placeTool(const SbMatrix &pointer)
{
    if (m_phantomTransform)
        m_phantomTransform->setMatrix(pointer);
}

void VoxmoldApp::showTool(ToolShape shape, float radius_mm, const float *at_mm)
{
    if (at_mm && m_phantomTransform) {
        const SbVec3f at(at_mm[0], at_mm[1], at_mm[2]);
        if (m_phantomTransform->translation.getValue() != at)
            m_phantomTransform->translation.setValue(at);
    }
    if (!ptr || !m_pointerSep)
        return;
    if (ptr->radius.getValue() != radius_mm)
        ptr->radius.setValue(radius_mm);
    const float edge = 2.0f * radius_mm;
    if (m_pointerCube->width.getValue() != edge) {
        m_pointerCube->width.setValue(edge);
        m_pointerCube->height.setValue(edge);
        m_pointerCube->depth.setValue(edge);
    }
    SoNode *shown = shape == ToolShape::Cube ? static_cast<SoNode *>(m_pointerCube) : ptr;
    SoNode *hidden = shape == ToolShape::Cube ? static_cast<SoNode *>(ptr) : m_pointerCube;
    const int at = m_pointerSep->findChild(hidden);
    if (at >= 0)
        m_pointerSep->replaceChild(at, shown);
}

VoxmoldApp::~VoxmoldApp()
{
    if (m_hapScene)
        m_hapScene->stopServoLoop();
    if (m_replication)
        m_replication->stop();
    writeScene();
    exportStl();
    if (m_frameLog) {
        std::fclose(m_frameLog);
        m_frameLog = nullptr;
    }

    // The haptic nodes this object made; the drawn graph stays with the
    // shell's root, which keeps its reference until the process ends, and
    // draws its block cube by cube from now on.
    SceneLock lock;
    if (newCubeSep)
        static_cast<BlockSeparator *>(newCubeSep)->setDrawing(nullptr);
    m_carver.setDrawing(nullptr);
    m_blockDrawing.reset();
    if (m_pointerCube)
        m_pointerCube->unref();
    if (ptr)
        ptr->unref();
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
    if (!m_ghostSep || !m_hapRoot) {
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) the scene is not built yet" << std::endl;
        return;
    }
    if (m_defectMesh) {
        // A second model would replace the first in every field below and
        // orphan its nodes; one model per run.
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) a model is already loaded" << std::endl;
        return;
    }
    m_defectMesh = new IVFile("vtkdefect.iv");
    SoIndexedTriangleStripSet *shape = m_defectMesh->getOIVShape();
    if (!shape || !m_defectMesh->getGHOSTShape()) {
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) no model to add" << std::endl;
        return;
    }

    shape->setName("defect_tstrip");
    SoGetBoundingBoxAction bounds(SbViewportRegion(1000, 1000));
    bounds.apply(shape);
    m_defectBounds = bounds.getBoundingBox();

    SoMaterial *material = new SoMaterial;
    material->setName("defect_Material");
    material->ambientColor.set1Value(0, SbColor(0.5f, 0.5f, 0.3f));
    material->diffuseColor.set1Value(0, SbColor(0.9f, 0.8f, 0.5f));
    material->shininess.set1Value(0, 0.1f);

    m_defectFitTransform = ivCreateFitTransform(shape);
    m_defectFitTransform->setName("defect_FitTransform");
    m_defectTransform = new SoTransform;
    m_defectTransform->setName("defect_InteractiveTransform");

    m_defectGroup = new SoGroup;
    m_defectGroup->setName("defect_Group");
    m_defectGroup->addChild(material);
    m_defectGroup->addChild(shape);

    m_defectSep = new SoSeparator;
    m_defectSep->setName("defect_Sep");
    m_defectSep->addChild(m_defectTransform);
    m_defectSep->addChild(m_defectFitTransform);
    m_defectSep->addChild(m_defectGroup);
    m_ghostSep->addChild(m_defectSep);

    m_hapFitSeparator = new gstSeparator;
    m_hapFitSeparator->addChild(m_defectMesh->getGHOSTShape());
    const SbVec3f fit = m_defectFitTransform->translation.getValue();
    m_hapFitSeparator->setTranslate(gstPoint(fit[0], fit[1], fit[2]));
    m_hapFitWrapper = new gstSeparator;
    m_hapFitWrapper->addChild(m_hapFitSeparator);
    m_hapRoot->addChild(m_hapFitWrapper);

    m_defectMesh->setTouchableByPhantom();
}

bool VoxmoldApp::openBlock(const char *path)
{
    if (m_cluster && !m_clusterMaster) {
        std::printf("voxmold: node %d shows the block the master opens; %s is not read here\n",
                    ZOZOConfig->DistribID, path);
        std::fflush(stdout);
        return true;
    }
    std::unique_ptr<BlockFile> file(new BlockFile);
    std::string why;
    if (!file->read(path, &why)) {
        std::cerr << "ERROR: (VoxmoldApp::openBlock) cannot open the block \"" << path
                  << "\": " << why << std::endl;
        return false;
    }
    const float r = file->toolRadius();
    // The tool as it was, if it is one the keys could have made.
    if (std::isfinite(r) && r >= Tool::kStep_mm && r <= float(csize / 2) + Tool::kStep_mm)
        m_tool.setRadius(r);
    const std::vector<CarveCell> removed = file->tree().removedCubes();
    int cells = 0;
    for (const CarveCell &c : removed)
        cells += 1 << (3 * c.level);
    std::printf("voxmold: opened %s: %d cubes, %d of %d cells carved away, tool radius %g mm\n",
                path, file->tree().shownCubes(), cells, csize * csize * csize, m_tool.radius_mm());
    std::fflush(stdout);
    m_opened = std::move(file);
    return true;
}

void VoxmoldApp::startFromOpened()
{
    if (!m_opened || !tempCube)
        return;
    m_replication->opened(m_opened->tree());
    m_opened.reset();
}

void VoxmoldApp::exportStl()
{
    std::vector<std::uint8_t> cells;
    {
        SceneLock lock;
        BlockTree tree;
        std::string why;
        if (!tempCube || !tree.fromGraph(tempCube->getOIVNode(), &why)) {
            std::cerr << "ERROR: (VoxmoldApp::exportStl) " << kStlFile
                      << " not written: " << (tempCube ? why : std::string("no block"))
                      << std::endl;
            return;
        }
        cells = tree.filledCells();
    }
    const std::vector<StlTriangle> triangles = BlockStl::surface(cells, BlockTree::kEdge_mm);
    std::string why;
    if (!BlockStl::write(triangles, kStlFile, &why)) {
        std::cerr << "ERROR: (VoxmoldApp::exportStl) cannot write " << kStlFile << ": " << why
                  << std::endl;
        return;
    }
    std::printf("voxmold: wrote %s: %zu triangles\n", kStlFile, triangles.size());
    std::fflush(stdout);
}
