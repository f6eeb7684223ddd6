// VoxmoldApp: the two graphs built, carving on both faces, the scene written
// at exit, and a model added beside the block.
#include "app_fixture.h"
#include "scene_census.h"

#include "IVFile.h"
#include "SculptCube.h"

#include "haptics/gstCallbacks.h"
#include "haptics/gstPHANToM.h"
#include "haptics/gstPHANToM_SCP.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>
#include <Inventor/nodes/SoUnits.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// Reads the whole file into one string; a file that cannot be opened inserts nothing, so the
// result is empty rather than an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using census::Box;

// Both faces hold the same cubes, none overlapping.
void expectFacesAgree(VoxmoldApp *app)
{
    // Cubes are gathered from the drawn block separator and from the haptic root separately, so a
    // carve that reached only one graph shows up as a mismatch; disjoint then rules out a removed
    // cube whose octants were added while the cube itself stayed.
    const std::vector<Box> drawn = census::drawnCubes(app->newCubeSep);
    const std::vector<Box> felt = census::feltCubes(app->m_hapRoot);
    EXPECT_TRUE(census::sameBoxes(drawn, felt))
        << drawn.size() << " drawn, " << felt.size() << " felt";
    EXPECT_TRUE(census::disjoint(drawn));
}

// Linear scan over every box. The tests probe at half-millimetre offsets so each point lies inside
// one unit cell and never on a face shared by two boxes.
bool filledAt(const std::vector<Box> &boxes, float x, float y, float z)
{
    for (const Box &b : boxes)
        if (b.contains(x, y, z))
            return true;
    return false;
}

TEST_F(AppFixture, BuildSceneMakesBothGraphs)
{
    // The second lookup starts from the first one's result, so both must land on m_ghostSep
    // itself. This holds only if the search also considers the node it starts from.
    SoSeparator *root = static_cast<SoSeparator *>(census::findNamed(
        census::findNamed(app->m_ghostSep, "ghost_separator"), "ghost_separator"));
    ASSERT_EQ(root, app->m_ghostSep);
    // The order is fixed: units, haptic-origin offset, pointer separator, block separator. A model
    // added later becomes the fifth child (see the addIVFile test).
    ASSERT_EQ(app->m_ghostSep->getNumChildren(), 4);
    SoUnits *units = static_cast<SoUnits *>(app->m_ghostSep->getChild(0));
    EXPECT_EQ(units->getName(), SbName("units_mm"));
    EXPECT_EQ(units->units.getValue(), SoUnits::MILLIMETERS);
    EXPECT_EQ(app->m_ghostSep->getChild(1), app->m_phantomOffset);
    EXPECT_TRUE(app->m_phantomOffset->translation.getValue().equals(
        SbVec3f(-70.0f, 1800.189f, -60.787f), 1e-3f));
    SoSeparator *pointer = static_cast<SoSeparator *>(app->m_ghostSep->getChild(2));
    EXPECT_EQ(pointer->getName(), SbName("phantom_graphic_separator"));
    ASSERT_EQ(pointer->getNumChildren(), 2);
    EXPECT_EQ(pointer->getChild(0), app->m_phantomTransform);
    EXPECT_EQ(pointer->getChild(1), app->ptr);
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 0.5f);
    EXPECT_EQ(app->m_ghostSep->getChild(3), app->newCubeSep);
    ASSERT_EQ(app->newCubeSep->getNumChildren(), 2);
    // The block's own drawn node comes before the red material under newCubeSep, so that material
    // does not colour the block. The block's colour comes from tempCube's material, checked below.
    EXPECT_EQ(app->newCubeSep->getChild(0), static_cast<SoNode *>(app->tempCube->getOIVNode()));
    SoMaterial *red = static_cast<SoMaterial *>(app->newCubeSep->getChild(1));
    EXPECT_TRUE(red->diffuseColor[0] == SbColor(1, 0, 0));
    // The block is drawn red: its own material, ahead of its box.
    EXPECT_TRUE(app->tempCube->material->diffuseColor[0] == SbColor(1, 0, 0));
    EXPECT_FALSE(app->tempCube->material->diffuseColor.isIgnored());

    // The haptic side mirrors the drawn side: device, its contact proxy, then the block's haptic
    // node. A loaded model becomes the fourth child.
    ASSERT_EQ(app->m_hapRoot->getNumChildren(), 3);
    EXPECT_EQ(app->m_hapRoot->getChild(0), app->m_phantom);
    EXPECT_EQ(app->m_hapRoot->getChild(1), app->m_phantomSCP);
    EXPECT_EQ(app->m_hapRoot->getChild(2), app->tempCube->getGHOSTNode());

    // Before any carve the block is a single 32 mm cube, matching csize, and nothing is split yet.
    const std::vector<Box> block = census::drawnCubes(app->newCubeSep);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_FLOAT_EQ(block[0].edge, 32.0f);
    expectFacesAgree(app);
    EXPECT_EQ(app->csize, 32);

    // The default device reaches -80..80, -60..60, -50..50 mm.
    EXPECT_EQ(build_err, "Phantom Work space0  0  0 \n 160  120  100 \n"
                         "MinBox :: -80 -60  -50  \nMaxBox :: 80 60  50  \n");
}

// One carving scenario. shown maps a cube edge in mm to how many cubes of that edge remain drawn.
// removed_mm3 is subtracted from the 32768 mm³ block.
struct Carve {
    const char *name;
    float radius;
    std::vector<SbVec3f> at;
    std::map<int, int> shown; // cubes per edge after the carves
    double removed_mm3;
    std::vector<SbVec3f> empty;  // points with no material left
    std::vector<SbVec3f> filled; // points that keep theirs
};

class Carving : public AppFixture, public ::testing::WithParamInterface<Carve> {};

TEST_P(Carving, ShowsTheOctantsAndRemovesTheTip)
{
    const Carve &c = GetParam();
    // The radius is set before the carves, so it applies to every point in at.
    app->setToolRadius(c.radius);
    for (const SbVec3f &p : c.at)
        app->modifyCube(p, SbVec3f(0, 0, 0), app->csize, app->tempCube);
    const std::vector<Box> drawn = census::drawnCubes(app->newCubeSep);
    EXPECT_EQ(census::edgeCounts(drawn), c.shown);
    // Volume gives an exact double comparison: all edges are powers of two in mm, so the sums are
    // exact. For example, first_carve leaves 32768 − 1 = 32767.
    EXPECT_DOUBLE_EQ(census::volume(drawn), 32.0 * 32 * 32 - c.removed_mm3);
    for (const SbVec3f &p : c.empty)
        EXPECT_FALSE(filledAt(drawn, p[0], p[1], p[2])) << p[0] << " " << p[1] << " " << p[2];
    for (const SbVec3f &p : c.filled)
        EXPECT_TRUE(filledAt(drawn, p[0], p[1], p[2])) << p[0] << " " << p[1] << " " << p[2];
    expectFacesAgree(app);
}

// A radius 0.5 carve splits down five levels, 32→16→8→4→2→1. At each level it keeps the seven
// octants off the walk and removes the one 1 mm leaf.
const std::map<int, int> kFirstCarve = {{16, 7}, {8, 7}, {4, 7}, {2, 7}, {1, 7}};

// Instances are named after each Carve's name field, so a failure names its scenario.
INSTANTIATE_TEST_SUITE_P(
    VoxmoldApp, Carving,
    ::testing::Values(
        Carve{"first_carve",
              0.5f,
              {SbVec3f(3, 5, -7)},
              kFirstCarve,
              1,
              {SbVec3f(3.5f, 5.5f, -6.5f)},
              {SbVec3f(2.5f, 5.5f, -6.5f)}},
        Carve{"radius_2_5",
              2.5f,
              {SbVec3f(3, 5, -7)},
              {{16, 7}, {8, 7}, {4, 7}},
              64,
              {SbVec3f(0.5f, 4.5f, -7.5f), SbVec3f(3.9f, 7.9f, -4.1f)},
              {SbVec3f(4.1f, 5.5f, -6.5f)}},
        Carve{"same_place_twice",
              0.5f,
              {SbVec3f(3, 5, -7), SbVec3f(3, 5, -7)},
              kFirstCarve,
              1,
              {SbVec3f(3.5f, 5.5f, -6.5f)},
              {}},
        Carve{"same_place_twice_radius_2_5",
              2.5f,
              {SbVec3f(3, 5, -7), SbVec3f(3, 5, -7)},
              {{16, 7}, {8, 7}, {4, 7}},
              64,
              {},
              {}},
        Carve{"same_edge_2_cube",
              0.5f,
              {SbVec3f(2, 2, 2), SbVec3f(3, 3, 3)},
              {{16, 7}, {8, 7}, {4, 7}, {2, 7}, {1, 6}},
              2,
              {SbVec3f(2.5f, 2.5f, 2.5f), SbVec3f(3.5f, 3.5f, 3.5f)},
              {SbVec3f(2.5f, 3.5f, 2.5f)}},
        // On a centre plane the position belongs to the upper half.
        Carve{"centre_planes_go_up",
              0.5f,
              {SbVec3f(0, 0, 0)},
              kFirstCarve,
              1,
              {SbVec3f(0.5f, 0.5f, 0.5f)},
              {SbVec3f(-0.5f, -0.5f, -0.5f)}},
        Carve{"far_corner",
              0.5f,
              {SbVec3f(-16, -16, -16)},
              kFirstCarve,
              1,
              {SbVec3f(-15.5f, -15.5f, -15.5f)},
              {}},
        Carve{"tool_as_big_as_the_block", 16.0f, {SbVec3f(1, 1, 1)}, {{16, 7}}, 4096, {}, {}}),
    [](const ::testing::TestParamInfo<Carve> &info) { return std::string(info.param.name); });

TEST_F(AppFixture, CarvedStateOfTheOctree)
{
    // Radius 0.5 is in effect here, as the loop below expects a walk down to edge 1.
    app->modifyCube(SbVec3f(3, 5, -7), SbVec3f(0, 0, 0), 32, app->tempCube);
    // The walk: octant 4·1 + 2·1 + 0 = 6 at the top, down to a removed leaf.
    SculptCube *node = app->tempCube;
    int depth = 0;
    SbVec3f cen(0, 0, 0);
    int size = 32;
    while (size > 1) {
        EXPECT_EQ(node->val, 1) << "depth " << depth;
        const SbVec3f d = SbVec3f(3, 5, -7) - cen;
        // Picks the octant by sign, with zero counting as upper. At the top, (3,5,−7) gives 4·1 +
        // 2·1 + 0 = 6.
        const int i = 4 * (d[0] >= 0) + 2 * (d[1] >= 0) + (d[2] >= 0);
        for (int k = 0; k < 8; ++k) {
            ASSERT_NE(node->child[k], nullptr);
            if (k == i)
                continue;
            EXPECT_EQ(node->child[k]->rollno, k);
            // The container on the walk gets no depth of its own, so this
            // is 1 below the top: bookkeeping only.
            EXPECT_EQ(node->child[k]->lod, node->lod + 1);
            EXPECT_EQ(node->child[k]->parent, node);
            EXPECT_EQ(node->child[k]->avail, 1);
        }
        // The child centre is a quarter of the parent edge away on each axis. From (0,0,0) with
        // size 32 and octant 6, it moves to (8,8,−8). Next, d = (−5,−3,1) gives octant 1 and
        // centre (4,4,−4).
        const float q = size / 4.0f;
        cen += SbVec3f(i & 4 ? q : -q, i & 2 ? q : -q, i & 1 ? q : -q);
        node = node->child[i];
        size /= 2;
        ++depth;
    }
    // 32 halves to 1 in five steps, so the walk has five levels.
    EXPECT_EQ(depth, 5);
    EXPECT_EQ(node->val, 1);
    EXPECT_EQ(node->avail, 1);

    // Removed whole: avail 0, val 0, and its split siblings stay out.
    app->setToolRadius(16.0f);
    // Octant 0 is the one below the centre on all three axes. Its centre is (−8,−8,−8), which the
    // radius 16 carve below removes whole.
    SculptCube *other = app->tempCube->child[0];
    app->modifyCube(SbVec3f(-8, -8, -8), SbVec3f(0, 0, 0), 32, app->tempCube);
    EXPECT_EQ(other->avail, 0);
    EXPECT_EQ(other->val, 0);
    EXPECT_EQ(other->getOIVNode()->findChild(other->getOIVCube()), -1);
    // With a smaller tool the region is split anew, but the seven octants
    // of a removed cube stay out of both graphs.
    app->setToolRadius(0.5f);
    // The point sits exactly on octant 0's centre, so d is zero on every axis. The rule above
    // sends it to octant 7, which is why child 7 is skipped in the ref-count check.
    app->modifyCube(SbVec3f(-8, -8, -8), SbVec3f(0, 0, 0), 32, app->tempCube);
    EXPECT_EQ(other->val, 1);
    for (int k = 0; k < 8; ++k)
        if (other->child[k] && k != 7)
            EXPECT_EQ(other->child[k]->getOIVNode()->getRefCount(), 1) << k;
    expectFacesAgree(app);
}

TEST_F(AppFixture, PointerFollowsTheContactPoint)
{
    gstGraphicsData data{gstTransformMatrix::translation(gstPoint(1.5, -2, 3))};
    // The callback takes the contact point's translation from the graphics data and copies it into
    // the pointer's transform.
    VoxmoldApp::PointerGraphicCB(app->m_phantomSCP, &data, app);
    EXPECT_TRUE(
        app->m_phantomTransform->translation.getValue().equals(SbVec3f(1.5f, -2, 3), 1e-6f));
    app->setPhantomOffset(SbVec3f(1, 2, 3));
    EXPECT_TRUE(app->m_phantomOffset->translation.getValue().equals(SbVec3f(1, 2, 3), 0));
    // Half the 160 × 120 × 100 mm workspace reported at build time.
    EXPECT_TRUE(app->getWorkspaceSize().getMax().equals(SbVec3f(80, 60, 50), 0));
}

TEST_F(AppFixture, SceneFileHoldsTheCarvedBlock)
{
    // The carve makes the saved block differ from the intact one, so the comparison shows the
    // carved state was written.
    app->modifyCube(SbVec3f(3, 5, -7), SbVec3f(0, 0, 0), 32, app->tempCube);
    const std::vector<Box> drawn = census::drawnCubes(app->newCubeSep);
    // Closing the app writes scene.iv and scene.stl into the fixture directory.
    closeApp();
    EXPECT_EQ(close_err, "");
    SoNode *scene = census::readScene(dir + "/scene.iv");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->getName(), SbName("OIVSceneRoot"));
    for (const char *name : {"pointLight", "ghost_separator", "units_mm", "phantom_offset",
                             "phantom_graphic_separator", "phantom_transform"})
        EXPECT_NE(census::findNamed(scene, name), nullptr) << name;
    SoNode *block = census::findNamed(scene, "newCube_separator");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(census::sameBoxes(census::drawnCubes(block), drawn));
    SoPointLight *light = static_cast<SoPointLight *>(census::findNamed(scene, "pointLight"));
    EXPECT_TRUE(light->location.getValue().equals(SbVec3f(-20, 15, 20), 0));
    scene->unref();
    // No temporary is left behind: the scene and its printable surface.
    EXPECT_EQ(
        std::system(
            ("test \"$(ls -A '" + dir + "' | tr '\\n' ' ')\" = 'scene.iv scene.stl '").c_str()),
        0);
}

TEST_F(AppFixture, UnwritableSceneFileIsReported)
{
    // The working directory vanishes under the program.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    closeApp();
    // Both failures are reported, the scene first and then the STL, and neither stops the other.
    EXPECT_EQ(close_err, "ERROR: (VoxmoldApp::~VoxmoldApp) cannot write scene.iv: No such file "
                         "or directory\n"
                         "ERROR: (VoxmoldApp::exportStl) cannot write scene.stl: No such file "
                         "or directory\n");
}

// A write that fails half-way (here: the file size limit) keeps the earlier
// good file whole.
TEST_F(AppFixture, FailedWriteKeepsTheEarlierScene)
{
    closeApp();
    // The first close writes the good files that the failing child must leave untouched.
    const std::string good = slurp(dir + "/scene.iv");
    ASSERT_GT(good.size(), 600u);
    const std::string good_stl = slurp(dir + "/scene.stl");
    // A binary STL has an 84-byte header and count, then 50 bytes per triangle. The intact block's
    // 12 triangles give 684 bytes, which is above the 300-byte limit set in the child.
    ASSERT_EQ(good_stl.size(), 84u + 12u * 50u);
    // The child's messages come through a pipe: the size limit would cut
    // any file they went to.
    int messages[2];
    ASSERT_EQ(pipe(messages), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(messages[0]);
        dup2(messages[1], 2);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead
        // of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 300 bytes is below both good files (over 600 and 684 bytes), so each new write must fail
        // part-way.
        rlimit limit{300, 300};
        setrlimit(RLIMIT_FSIZE, &limit);
        VoxmoldApp *doomed = new VoxmoldApp(0, nullptr);
        doomed->buildScene();
        doomed->modifyCube(SbVec3f(1, 1, 1), SbVec3f(0, 0, 0), 32, doomed->tempCube);
        // Deleting the app triggers the scene and STL writes whose failures are tested.
        delete doomed;
        // _exit keeps the forked copy from running the inherited test framework's exit handlers
        // and static destructors.
        _exit(0);
    }
    close(messages[1]);
    std::string err;
    char buffer[4096];
    // Reads until end of file, which comes once the child exits. The parent closed its own write
    // end above, so no other writer keeps the pipe open.
    for (ssize_t n; (n = read(messages[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, std::size_t(n));
    close(messages[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The leading newline requires the message to begin its own line.
    EXPECT_NE(err.find("\nERROR: (VoxmoldApp::~VoxmoldApp) cannot write scene.iv: File too "
                       "large; the previous file is kept\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\nERROR: (VoxmoldApp::exportStl) cannot write scene.stl: File too large\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(slurp(dir + "/scene.iv"), good);
    EXPECT_EQ(slurp(dir + "/scene.stl"), good_stl);
    // ls sorts the names and tr turns each newline into a space, hence the trailing space in the
    // expected list. Any temporary file left beside the two would break the match.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 2").c_str()), 0);
}

TEST_F(AppFixture, AddIVFilePutsTheModelInBothGraphs)
{
    ASSERT_EQ(std::system(("cp '" + std::string(getenv("ZOZO_SOURCE_DIR")) +
                           "/data/vtkdefect.iv' '" + dir + "/vtkdefect.iv'")
                              .c_str()),
              0);
    char ignored[] = "ignored.iv";
    // The name passed is not what gets read. The copied vtkdefect.iv is opened, as the failure
    // message in the next test shows.
    app->addIVFile(ignored);
    ASSERT_NE(app->m_defectMesh, nullptr);
    ASSERT_EQ(app->m_ghostSep->getNumChildren(), 5);
    EXPECT_EQ(app->m_ghostSep->getChild(4), app->m_defectSep);
    EXPECT_EQ(app->m_defectSep->getName(), SbName("defect_Sep"));
    ASSERT_EQ(app->m_defectSep->getNumChildren(), 3);
    EXPECT_EQ(app->m_defectSep->getChild(0)->getName(), SbName("defect_InteractiveTransform"));
    EXPECT_EQ(app->m_defectSep->getChild(1)->getName(), SbName("defect_FitTransform"));
    EXPECT_EQ(app->m_defectSep->getChild(2), app->m_defectGroup);
    EXPECT_EQ(app->m_defectGroup->getName(), SbName("defect_Group"));
    ASSERT_EQ(app->m_defectGroup->getNumChildren(), 2);
    SoMaterial *material = static_cast<SoMaterial *>(app->m_defectGroup->getChild(0));
    EXPECT_EQ(material->getName(), SbName("defect_Material"));
    EXPECT_TRUE(material->diffuseColor[0] == SbColor(0.9f, 0.8f, 0.5f));
    EXPECT_TRUE(material->ambientColor[0] == SbColor(0.5f, 0.5f, 0.3f));
    EXPECT_FLOAT_EQ(material->shininess[0], 0.1f);
    EXPECT_EQ(app->m_defectGroup->getChild(1), app->m_defectMesh->getOIVShape());
    EXPECT_EQ(app->m_defectGroup->getChild(1)->getName(), SbName("defect_tstrip"));

    // The patch is square about the y axis and its pit dips below y = 0.
    const SbVec3f fit = app->m_defectFitTransform->translation.getValue();
    const SbVec3f centre = app->m_defectBounds.getCenter();
    // The fit translation is the negated bounds centre, so the model's middle lands on the origin.
    // It stays centred in x and z and is raised above y = 1.
    EXPECT_TRUE(fit.equals(-centre, 1e-5f));
    EXPECT_NEAR(fit[0], 0.0f, 1e-5f);
    EXPECT_NEAR(fit[2], 0.0f, 1e-5f);
    EXPECT_GT(fit[1], 1.0f);

    // Felt where it is drawn: root > wrapper > fit separator > mesh shape.
    ASSERT_EQ(app->m_hapRoot->getNumChildren(), 4);
    gstSeparator *wrapper = dynamic_cast<gstSeparator *>(app->m_hapRoot->getChild(3));
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(wrapper->getNumChildren(), 1);
    EXPECT_EQ(wrapper->getChild(0), app->m_hapFitSeparator);
    EXPECT_EQ(app->m_hapFitSeparator->getChild(0), app->m_defectMesh->getGHOSTShape());
    // The fit separator's transform carries the origin to the drawn fit translation, so the model
    // is felt where it is drawn.
    const gstPoint t = app->m_hapFitSeparator->getTransformMatrix().fromLocal(gstPoint(0, 0, 0));
    EXPECT_NEAR(t.x, fit[0], 1e-6);
    EXPECT_NEAR(t.y, fit[1], 1e-6);
    EXPECT_NEAR(t.z, fit[2], 1e-6);
    EXPECT_EQ(app->m_defectMesh->getGHOSTShape()->getTouchableByPHANToM(), 1);
    EXPECT_EQ(app->m_defectMesh->getGHOSTShape()->getTriPolyMesh()->getNumVertices(), 36);
    EXPECT_EQ(app->m_defectMesh->getGHOSTShape()->getTriPolyMesh()->getNumPolygons(), 50);

    // One model per run.
    ::testing::internal::CaptureStderr();
    // A second load is refused with a message and leaves both graphs as they are.
    app->addIVFile(ignored);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: (VoxmoldApp::addIVFile) a model is already loaded\n");
}

TEST_F(AppFixture, AddIVFileWithoutTheModelLeavesTheScene)
{
    char name[] = "vtkdefect.iv";
    ::testing::internal::CaptureStderr();
    // Without the copied file the load fails at each layer: the file open, the geometry load, then
    // addIVFile itself.
    app->addIVFile(name);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open file vtkdefect.iv\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: IVFile unable to load geometry!\n"), std::string::npos);
    EXPECT_NE(err.find("ERROR: (VoxmoldApp::addIVFile) no model to add\n"), std::string::npos);
    // Four drawn and three haptic children are the counts right after buildScene, so nothing was
    // added.
    EXPECT_EQ(app->m_ghostSep->getNumChildren(), 4);
    EXPECT_EQ(app->m_hapRoot->getNumChildren(), 3);
}

} // namespace
