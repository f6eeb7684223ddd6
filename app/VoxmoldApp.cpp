#include "VoxmoldApp.h"

#include "BlockDrawing.h"
#include "BlockFile.h"
#include "BlockSeparator.h"
#include "BlockStl.h"
#include "CarveTrigger.h"
#include "FrameSnapshot.h"
#include "IVFile.h"
#include "RemoteUsers.h"
#include "SceneLock.h"
#include "SceneWriter.h"
#include "SculptCube.h"
#include "SiteShare.h"
#include "Tool.h"
#include "WandStylusFeeder.h"
#include "Wire.h"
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

// Octant of `cur` relative to `cen`: a coordinate on the centre plane goes to
// the upper half.
int octantOf(const SbVec3f &cur, const SbVec3f &cen)
{
    const SbVec3f d = cur - cen;
    return 4 * (d[0] >= 0.0f ? 1 : 0) + 2 * (d[1] >= 0.0f ? 1 : 0) + (d[2] >= 0.0f ? 1 : 0);
}

// Offset of octant i's centre from its parent's centre, for a parent of edge
// `size`: ±size/4 per axis, in floating point.
SbVec3f octantOffset(int i, int size)
{
    const float q = float(size) / 4.0f;
    return SbVec3f((i & 4) ? q : -q, (i & 2) ? q : -q, (i & 1) ? q : -q);
}

SbMatrix translation(const SbVec3f &t)
{
    SbMatrix m;
    m.setTranslate(t);
    return m;
}

template <class Group, class Node> void removeIfChild(Group *group, Node *node)
{
    if (group && node && group->findChild(node) >= 0)
        group->removeChild(node);
}

// Removes the cube's box from both of its own separators; its separators stay
// in the tree for its children. Removing a box that is already gone is a no-op.
void removeShapes(SculptCube *node)
{
    removeIfChild(node->getOIVNode(), node->getOIVCube());
    if (node->getGHOSTNode() && node->getGHOSTCube())
        node->getGHOSTNode()->removeChild(node->getGHOSTCube());
}

// Where the network thread finds the shared block. It outlives the
// application object: the runtime may still run a callback it picked up just
// before the object unhooked it, so the callbacks look here, under the lock,
// and find null once the object is gone.
struct ShareGate {
    std::mutex lock;
    SiteShare *share = nullptr;
};

ShareGate &shareGate()
{
    static ShareGate *gate = new ShareGate; // never freed: see above
    return *gate;
}

// The runtime's application-data callback: (user, data, length, arg, 0).
void onBlockMessage(void *user, void *data, void *length, void *, void *)
{
    const intptr_t bytes = reinterpret_cast<intptr_t>(length);
    const ZOZO_USER_ST *from = static_cast<const ZOZO_USER_ST *>(user);
    if (!from || bytes < 0)
        return;
    ShareGate &gate = shareGate();
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.share)
        gate.share->received(from->id, data, std::size_t(bytes));
}

// The delete-user callback: (user, arg, 0, 0, 0).
void onUserLeft(void *user, void *, void *, void *, void *)
{
    const ZOZO_USER_ST *gone = static_cast<const ZOZO_USER_ST *>(user);
    if (!gone)
        return;
    ShareGate &gate = shareGate();
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.share)
        gate.share->userLeft(gone->id);
}

// VOXMOLD_TEST_DROP_CARVES=n: the copy drops every n-th carve message it
// receives, as a lossy network would (tests of convergence);
// VOXMOLD_TEST_DROP_MESSAGES=n: every n-th block message of any kind.
int dropSwitch(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end || n < 0 || n > 1000000) {
        std::cerr << "ERROR: (VoxmoldApp::buildScene) " << name
                  << " must be a whole number from 0 to 1000000, not \"" << value << "\"; ignored"
                  << std::endl;
        return 0;
    }
    return int(n);
}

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
      m_exportKeyDown(false), m_hapFitWrapper(nullptr), m_carveRule(CarveRule::Walk),
      m_carveRadius(NAN), m_shareStarted(false), m_netStateSaid(0), m_watchOnly(false),
      m_cluster(false), m_clusterMaster(true), m_clusterBuffer(nullptr), m_clusterDirty(false),
      m_clusterPassedFrame(-1), m_clusterShownGeneration(0), m_clusterBadStates(0),
      m_frameLog(nullptr)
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

    tempCube = new SculptCube;
    tempCube->val = 0;
    tempCube->lod = 0;
    tempCube->parent = nullptr;
    tempCube->rollno = 0;
    tempCube->setTransform(translation(SbVec3f(0.0f, 0.0f, 0.0f)));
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

    if (m_cluster)
        startCluster();
    startSharing();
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

void VoxmoldApp::startCluster()
{
    m_carveRule = CarveRule::RemoveOnly;
    const int nodes = ZOZODistribNumNodes();
    if (ZOZOConfig->AppDistribution == ZOZO_NULL)
        std::cerr << "ERROR: (VoxmoldApp::buildScene) the cluster distributes no display data "
                     "(appdistribution none): the slaves cannot show the carving"
                  << std::endl;
    // Every node makes the object before the runtime connects the nodes, so
    // a slave has it when the master's first version arrives.
    m_clusterBuffer =
        ZOZOAllocDisplayDataByID(clusterblock::kDisplayDataID, int(clusterblock::kBytes));
    if (!m_clusterBuffer)
        std::cerr << "ERROR: (VoxmoldApp::buildScene) no display data for the block: this node "
                     "shows no carving"
                  << std::endl;
    m_clusterState.radius_mm = m_tool.radius_mm();
    m_clusterState.shape = m_tool.shape();
    if (m_clusterMaster)
        std::printf("voxmold: master of %d nodes: the carving is drawn on every node\n", nodes);
    else
        std::printf("voxmold: node %d of %d: shows the master's block; no haptic device here\n",
                    ZOZOConfig->DistribID, nodes);
    std::fflush(stdout);
}

void VoxmoldApp::clusterCarve(const CarveCell &carve)
{
    if (m_clusterLedger.remove(carve) > 0)
        m_clusterDirty = true;
}

void VoxmoldApp::clusterPass()
{
    if (!m_clusterBuffer)
        return;
    gstPoint contact;
    m_phantom->getSCP_WC(contact);
    const float at[3] = {float(contact.x), float(contact.y), float(contact.z)};
    for (int i = 0; i < 3; ++i)
        if (at[i] != m_clusterState.pointer_mm[i] && std::isfinite(at[i]) &&
            std::fabs(at[i]) <= wire::kMaxPointerDistance_mm) {
            m_clusterState.pointer_mm[i] = at[i];
            m_clusterDirty = true;
        }
    if (m_tool.radius_mm() != m_clusterState.radius_mm || m_tool.shape() != m_clusterState.shape) {
        m_clusterState.radius_mm = m_tool.radius_mm();
        m_clusterState.shape = m_tool.shape();
        m_clusterDirty = true;
    }
    // One version a frame: the nodes switch to the newest at the frame end,
    // and passing waits for every slave's acknowledgement.
    const int frame = ZOZOGetFrameNumber();
    if (!m_clusterDirty || frame == m_clusterPassedFrame)
        return;
    ++m_clusterState.generation;
    clusterblock::write(m_clusterState, m_clusterLedger, m_clusterBuffer);
    ZOZOPassDisplayData(m_clusterBuffer, 0);
    m_clusterPassedFrame = frame;
    m_clusterDirty = false;
}

void VoxmoldApp::clusterFrame()
{
    int size = 0;
    const void *data = ZOZOGetDisplayDataByID(clusterblock::kDisplayDataID, &size);
    if (!data || size <= 0)
        return; // nothing passed yet: the block as built
    clusterblock::State state;
    std::vector<RegionMask> masks;
    std::string why;
    if (!clusterblock::read(data, std::size_t(size), &state, &masks, &why)) {
        if (++m_clusterBadStates <= 10 || m_clusterBadStates % 1000 == 0)
            std::cerr << "ERROR: (VoxmoldApp::frameUpdate) ignored the master's " << why << " ("
                      << m_clusterBadStates << " so far)" << std::endl;
        return;
    }
    if (state.generation == m_clusterShownGeneration)
        return;
    m_clusterShownGeneration = state.generation;
    for (const CarveCell &c : m_clusterViewer.catchUp(masks))
        carveCell(c);
    const SbVec3f at(state.pointer_mm[0], state.pointer_mm[1], state.pointer_mm[2]);
    if (m_phantomTransform && m_phantomTransform->translation.getValue() != at)
        m_phantomTransform->translation.setValue(at);
    showPointer(state.shape, Tool::bounded(state.radius_mm));
}

void VoxmoldApp::showClusterMasks(const std::vector<RegionMask> &masks)
{
    carveCells(m_clusterViewer.catchUp(masks));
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

void VoxmoldApp::finishCluster()
{
    if (!m_cluster || !m_clusterBuffer)
        return;
    if (m_clusterMaster) {
        // Carves of the passes since the last frame, and those the other
        // sites sent at the end, were never passed: the last version takes
        // them to every node. Passing waits for every slave's
        // acknowledgement; the slaves switch to it at the next frame end,
        // which comes at the latest with the runtime's last frame.
        m_clusterState.last = true;
        ++m_clusterState.generation;
        clusterblock::write(m_clusterState, m_clusterLedger, m_clusterBuffer);
        ZOZOPassDisplayData(m_clusterBuffer, 0);
        std::vector<RegionMask> masks;
        for (int r = 0; r < BlockLedger::kRegions; ++r)
            masks.push_back(m_clusterLedger.mask(r));
        showClusterMasks(masks);
        std::printf("voxmold: the cluster's last block: %d cells removed\n",
                    m_clusterLedger.removedCount());
        std::fflush(stdout);
        return;
    }
    // A slave waits for the master's last version: its frames go on until
    // the master leaves, and the master passes it before leaving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        int size = 0;
        const void *data = ZOZOGetDisplayDataByID(clusterblock::kDisplayDataID, &size);
        clusterblock::State state;
        std::vector<RegionMask> masks;
        std::string why;
        if (data && size > 0 && clusterblock::read(data, std::size_t(size), &state, &masks, &why) &&
            state.last) {
            showClusterMasks(masks);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) the master's last block never came; "
                         "scene.iv holds the block as this node last drew it"
                      << std::endl;
            if (data && size > 0 &&
                clusterblock::read(data, std::size_t(size), &state, &masks, &why))
                showClusterMasks(masks);
            return;
        }
        usleep(5000);
    }
}

namespace {

int countShown(const SculptCube *node, int size)
{
    if (!node)
        return 0;
    if (node->val && size > 1) {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            n += countShown(node->child[i], size / 2);
        return n;
    }
    SculptCube *cube = const_cast<SculptCube *>(node);
    return cube->getOIVCube() && cube->getOIVNode()->findChild(cube->getOIVCube()) >= 0 ? 1 : 0;
}

} // namespace

int VoxmoldApp::cubesShown() const { return countShown(tempCube, csize); }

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

void VoxmoldApp::startSharing()
{
    // Only the copy's master node talks to other sites.
    if (!ZOZOConfig || !ZOZOptr || ZOZOConfig->Network == ZOZO_NULL || !ZOZODistribMaster())
        return;
    SiteShare::Options options;
    options.send_enabled = ZOZOConfig->NetworkUpdateInterval >= 0.0f;
    if (!options.send_enabled)
        // Stealth: only requests for what this copy lacks leave it.
        options.send = [](const void *data, int size) {
            ZOZONetSendRequest(const_cast<void *>(data), size);
        };
    options.drop_every_nth_carve_message = dropSwitch("VOXMOLD_TEST_DROP_CARVES");
    options.drop_every_nth_message = dropSwitch("VOXMOLD_TEST_DROP_MESSAGES");
    m_watchOnly = !options.send_enabled;
    m_siteShare.reset(new SiteShare(options));
    m_carveRule = CarveRule::RemoveOnly;
    m_remoteUsers.reset(new RemoteUsers(m_sceneRoot, m_phantomOffset));
    {
        ShareGate &gate = shareGate();
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.share = m_siteShare.get();
    }
    ZOZONetAddAppDataCallback(onBlockMessage, nullptr);
    ZOZONetAddDeleteUserCallback(onUserLeft, nullptr);
    // Whether the block is shared is said once the network thread has
    // opened its transport, or has failed to (shareUpdate).
}

void VoxmoldApp::reportSharing()
{
    const int state = ZOZONetTransportState();
    if (state == m_netStateSaid || state == 0)
        return;
    if (state > 0 && m_watchOnly)
        std::printf("voxmold: stealth networking: this copy shows the block the other sites "
                    "carve; its stylus does not carve\n");
    else if (state > 0)
        std::printf("voxmold: the block is shared with the other sites\n");
    else
        std::printf("voxmold: networking %s (see the VURE messages): sharing is off, this copy "
                    "carves its block alone\n",
                    m_netStateSaid > 0 ? "stopped" : "failed to start");
    std::fflush(stdout);
    m_netStateSaid = state;
}

void VoxmoldApp::shareUpdate()
{
    reportSharing();
    if (!m_shareStarted) {
        // The runtime runs by now: the sender may use ZOZONetSend.
        m_siteShare->start();
        m_shareStarted = true;
    }
    if (m_siteShare->hasIncoming())
        applyRemoteCarves(m_siteShare->takeIncoming());
    if (!m_watchOnly && ptr) {
        gstPoint contact;
        m_phantom->getSCP_WC(contact);
        const float at[3] = {float(contact.x), float(contact.y), float(contact.z)};
        m_siteShare->setLocalPointer(at, m_tool.radius_mm(), true, m_tool.shape());
    }
}

void VoxmoldApp::applyRemoteCarves(const std::vector<CarveCell> &carves)
{
    if (carves.empty())
        return;
    if (m_cluster) {
        // Drawn on every node through the cluster's block.
        for (const CarveCell &c : carves)
            clusterCarve(c);
        return;
    }
    carveCells(carves);
}

void VoxmoldApp::stopSharing()
{
    if (!m_siteShare)
        return;
    {
        ShareGate &gate = shareGate();
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.share = nullptr;
    }
    ZOZONetAddAppDataCallback(nullptr, nullptr);
    ZOZONetAddDeleteUserCallback(nullptr, nullptr);
    // The last carves made here leave first; then the carves accepted from
    // the others since the last pass go into the scene that is written
    // next: the summary below counts them.
    m_siteShare->stop();
    applyRemoteCarves(m_siteShare->takeIncoming());
    const SiteShare::Stats st = m_siteShare->stats();
    std::printf("voxmold: sharing ended: %ld carves sent in %ld messages, %ld region states "
                "sent; %ld carves received, %ld new, %ld regions received; %ld requests sent "
                "for %ld regions; %ld requests answered with %ld bytes; %ld messages dropped on "
                "purpose, %ld bad messages dropped; %ld bytes sent; %d cells removed\n",
                st.carves_sent, st.carve_messages_sent, st.regions_sent, st.carves_received,
                st.carves_accepted, st.regions_received, st.requests_sent, st.regions_requested,
                st.requests_received, st.bytes_answering_requests, st.dropped_on_purpose,
                st.bad_messages, st.bytes_sent, m_siteShare->removedCells());
    std::fflush(stdout);
    SceneLock lock;
    if (m_remoteUsers)
        m_remoteUsers->detach();
}

void VoxmoldApp::showRemoteUsers()
{
    if (m_remoteUsers && m_siteShare) {
        float eye[3] = {0.0f, 0.0f, 0.0f};
        ZOZOGetPosition(ZOZO_LEFT_EYE_NAV, eye);
        m_remoteUsers->setLocalEye(SbVec3f(eye[0], eye[1], eye[2]));
        m_remoteUsers->update(RemoteUsers::gather(m_siteShare->remotePointers()));
    }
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
    for (const CarveCell &cube : Tool::cubes(carve)) {
        // The cube's lowest corner: a position on a centre plane belongs to
        // the upper half, so the walk goes down to this cube.
        const SbVec3f corner(float(cube.x) - float(csize / 2), float(cube.y) - float(csize / 2),
                             float(cube.z) - float(csize / 2));
        m_carveRadius = Tool::radiusForLevel(cube.level);
        modifyCube(corner, SbVec3f(0.0f, 0.0f, 0.0f), csize, tempCube);
    }
    m_hapScene->endEditBatch();
    m_carveRadius = NAN;
}

float VoxmoldApp::carveRadius() const
{
    if (!std::isnan(m_carveRadius))
        return m_carveRadius;
    return ptr ? ptr->radius.getValue() : 0.5f;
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
    // On a cluster every node places the pointer from the master's block
    // state instead, in the same frame.
    if (self->m_phantomTransform && !self->m_cluster)
        self->m_phantomTransform->setMatrix(m);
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
            if (m_cluster)
                clusterFrame();
            if (m_remoteUsers)
                showRemoteUsers();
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

    if (m_siteShare)
        shareUpdate();

    // Where the button was down in the sample the trigger takes, and
    // nowhere else.
    m_stylusButtonOn = m_trigger->pass(freq % kCarvePasses == 0,
                                       [this, r](const SbVec3f &at) { return stylusCarve(at, r); });
    if (m_cluster)
        clusterPass();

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
    if (!m_siteShare && !m_cluster && m_tool.shape() != ToolShape::Sphere) {
        carveCell(carveAt(at, radius_mm));
    } else if (!m_siteShare && !m_cluster) {
        SceneLock lock;
        // One snapshot per carve for the servo loop, not one per node.
        m_hapScene->beginEditBatch();
        modifyCube(at, SbVec3f(0.0f, 0.0f, 0.0f), csize, tempCube);
        m_hapScene->endEditBatch();
    } else if (!m_watchOnly) {
        // A shared block: the tool's cube at the tip, told to the other
        // sites; on a cluster drawn by every node from the next frame.
        const CarveCell carve = carveAt(at, radius_mm);
        if (m_cluster)
            clusterCarve(carve);
        else
            carveCell(carve);
        if (m_siteShare)
            m_siteShare->carvedHere(carve);
    }
    return true;
}

void VoxmoldApp::setToolRadius(float radius_mm)
{
    SceneLock lock;
    // Held keys step on past either end; the tool stays one carving can use.
    m_tool.setRadius(radius_mm);
    // On a cluster the pointer follows the master's block state, on every
    // node in the same frame.
    if (!m_cluster)
        showPointer(m_tool.shape(), m_tool.radius_mm());
}

void VoxmoldApp::setToolShape(ToolShape shape)
{
    SceneLock lock;
    m_tool.setShape(shape);
    if (!m_cluster)
        showPointer(m_tool.shape(), m_tool.radius_mm());
}

void VoxmoldApp::showPointer(ToolShape shape, float radius_mm)
{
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

void VoxmoldApp::modifyCube(SbVec3f cur, SbVec3f cen, int size, SculptCube *node)
{
    if (!node)
        return;
    // The drawing learns what this carve changes: the subtree of the first
    // intact cube on the walk (below it everything is new).
    BlockDrawing::Edit edit(m_blockDrawing.get());
    if (size <= 1) {
        if (node->val)
            return;
        if (m_blockDrawing)
            m_blockDrawing->cubeChanged(cen, size);
        removeShapes(node);
        node->val = 1;
        return;
    }

    const float r = carveRadius();
    const float h = float(size / 2);
    const bool remove_only = m_carveRule == CarveRule::RemoveOnly;
    // Removed whole: with material only ever going, nothing comes back.
    if (remove_only && !node->val && !node->avail)
        return;

    const int childno = octantOf(cur, cen);
    if (node->val) {
        if (remove_only && h < r) {
            // The tool takes this cube whole, whatever carving split it.
            if (m_blockDrawing)
                m_blockDrawing->cubeChanged(cen, size);
            clearSubtree(node, size);
            return;
        }
        modifyCube(cur, cen + octantOffset(childno, size), size / 2, node->child[childno]);
        return;
    }

    if (m_blockDrawing)
        m_blockDrawing->cubeChanged(cen, size);
    removeShapes(node);
    if (h < r) {
        node->avail = 0;
        return;
    }

    for (int i = 0; i < 8; ++i) {
        if (i == childno)
            continue;
        SculptCube *octant = new SculptCube;
        node->child[i] = octant;
        octant->setTransform(translation(octantOffset(i, size)));
        if (node->avail) {
            octant->setSize(float(size / 2));
            octant->rollno = i;
            octant->attach(this);
            octant->setParent(node);
            octant->lod = node->lod + 1;
            node->getGHOSTNode()->addChild(octant->getGHOSTNode());
            node->getOIVNode()->addChild(octant->getOIVNode());
        }
    }
    node->val = 1;

    // A bare container: the recursion removes or splits it at once.
    SculptCube *holder = new SculptCube;
    node->child[childno] = holder;
    holder->setTransform(translation(octantOffset(childno, size)));
    node->getGHOSTNode()->addChild(holder->getGHOSTNode());
    node->getOIVNode()->addChild(holder->getOIVNode());
    modifyCube(cur, cen + octantOffset(childno, size), size / 2, holder);
}

void VoxmoldApp::clearSubtree(SculptCube *node, int size)
{
    const int edge = size / 2;
    for (int i = 0; i < 8; ++i) {
        SculptCube *c = node->child[i];
        if (!c)
            continue;
        if (edge <= 1) {
            if (!c->val) {
                removeShapes(c);
                c->val = 1;
            }
        } else if (c->val) {
            clearSubtree(c, edge);
        } else if (c->avail) {
            removeShapes(c);
            c->avail = 0;
        }
    }
}

VoxmoldApp::~VoxmoldApp()
{
    if (m_hapScene)
        m_hapScene->stopServoLoop();
    stopSharing();
    finishCluster();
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
    m_blockDrawing.reset();
    if (m_pointerCube)
        m_pointerCube->unref();
    if (ptr)
        ptr->unref();
    m_remoteUsers.reset();
    m_siteShare.reset();
    m_wandFeeder.reset();
    delete m_hapScene;
    m_hapScene = nullptr;
    delete m_defectMesh;
    m_defectMesh = nullptr;
    delete m_hapFitSeparator;
    delete m_hapFitWrapper;
    deleteOctree(tempCube);
    tempCube = nullptr;
    delete cs1;
    delete m_phantomSCP;
    delete m_phantom;
    delete m_translateManip;
    delete m_tempHapRoot;
    delete m_hapRoot;
}

void VoxmoldApp::deleteOctree(SculptCube *node)
{
    if (!node)
        return;
    if (node->child)
        for (int i = 0; i < 8; ++i)
            deleteOctree(node->child[i]);
    delete node;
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
    const BlockTree &tree = m_opened->tree();
    if (!m_cluster && !m_siteShare) {
        // Alone: the same cubes in the same order, so carving goes on as if
        // the program had never stopped.
        SceneLock lock;
        m_hapScene->beginEditBatch();
        tree.restore(tempCube, this);
        m_hapScene->endEditBatch();
        if (m_blockDrawing)
            m_blockDrawing->rebuild();
    } else {
        // Shared: the opened cells go where every carve goes.
        for (const CarveCell &c : tree.removedCubes()) {
            if (m_cluster)
                clusterCarve(c);
            else
                carveCell(c);
            if (m_siteShare)
                m_siteShare->carvedHere(c);
        }
    }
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
