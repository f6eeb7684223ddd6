// BlockDrawing keeps the block's mesh in step with the cubes: after carves,
// after changes made behind the carving code's back (a block taken apart or
// replaced, as a reset or a loaded block would), and it hands the block back
// to Inventor's cube-by-cube drawing when the cubes are not what carving
// makes. The cells of the mesh are checked against the drawn cubes that
// Inventor itself finds in the graph.
#include "app_fixture.h"
#include "scene_census.h"

#include "BlockDrawing.h"
#include "BlockMesh.h"
#include "SceneLock.h"
#include "SculptCube.h"

#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include <fstream>
#include <sstream>

namespace {

// Cells of the mesh's grid against the drawn cubes: the same material.
void expectCellsAreTheCubes(VoxmoldApp *app)
{
    const BlockMesh *mesh = app->blockDrawing()->mesh();
    ASSERT_NE(mesh, nullptr);
    const std::vector<census::Box> cubes = census::drawnCubes(app->newCubeSep);
    const int n = mesh->cells();
    int mismatches = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float px = float(x) - n / 2.0f + 0.5f, py = float(y) - n / 2.0f + 0.5f,
                            pz = float(z) - n / 2.0f + 0.5f;
                bool drawn = false;
                for (const census::Box &b : cubes)
                    drawn = drawn || b.contains(px, py, pz);
                if (drawn != mesh->filled(x, y, z) && ++mismatches < 5)
                    ADD_FAILURE() << "cell " << x << " " << y << " " << z << ": drawn " << drawn;
            }
    EXPECT_EQ(mismatches, 0);
}

void carve(VoxmoldApp *app, float x, float y, float z)
{
    SceneLock lock;
    app->modifyCube(SbVec3f(x, y, z), SbVec3f(0, 0, 0), app->csize, app->tempCube);
}

std::shared_ptr<const BlockMeshVersion> sync(VoxmoldApp *app)
{
    SceneLock lock;
    return app->blockDrawing()->sync();
}

TEST_F(AppFixture, CarvesKeepTheMeshInStepWithoutRebuilding)
{
    ASSERT_NE(sync(app), nullptr);
    expectCellsAreTheCubes(app);
    const long rebuilds = app->blockDrawing()->rebuilds();
    // Fine carves, a carve with a big tool, and a smaller tool inside the
    // region the big one removed (its octants come back).
    for (int i = 0; i < 40; ++i)
        carve(app, float(-15 + (i * 7) % 31), float(-15 + (i * 11) % 31), float(15 - i % 4));
    auto v = sync(app);
    ASSERT_NE(v, nullptr);
    expectCellsAreTheCubes(app);
    app->ptr->radius.setValue(5.0f);
    carve(app, -9, -9, -9);
    app->ptr->radius.setValue(0.5f);
    carve(app, -9, -9, -9);
    carve(app, 3, 5, -7);
    const auto later = sync(app);
    EXPECT_GT(later->serial, v->serial);
    EXPECT_EQ(app->blockDrawing()->rebuilds(), rebuilds) << "carves made the whole block derive";
    expectCellsAreTheCubes(app);
    // The haptic side reports the new cubes' placements at the next frame.
    {
        SceneLock lock;
        app->m_hapScene->updateEvents();
        app->m_hapScene->updateGraphics();
    }
    EXPECT_EQ(sync(app), later) << "an unchanged block was meshed again";
    EXPECT_EQ(app->blockDrawing()->rebuilds(), rebuilds) << "carves made the whole block derive";
    EXPECT_TRUE(app->blockDrawing()->regular());
}

// A carve between every two draws, as the two-pipe picture check makes them.
TEST_F(AppFixture, EveryCarveIsInTheNextVersion)
{
    auto v = sync(app);
    for (int i = 0; i < 60; ++i) {
        carve(app, float(-12 + (i % 8) * 3), float(-12 + (i / 8) * 3), 15.0f);
        const auto next = sync(app);
        ASSERT_GT(next->serial, v->serial) << "carve " << i;
        v = next;
        if (i % 10 == 9)
            expectCellsAreTheCubes(app);
    }
}

TEST_F(AppFixture, ChangesBehindTheCarvingCodesBackAreSeen)
{
    carve(app, 3, 5, -7);
    sync(app);
    // Taken apart: the root cube's first octant loses its box directly.
    SculptCube *octant = app->tempCube->child[0];
    {
        SceneLock lock;
        octant->getOIVNode()->removeChild(octant->getOIVCube());
    }
    sync(app);
    expectCellsAreTheCubes(app);
    EXPECT_FALSE(app->blockDrawing()->mesh()->filled(0, 0, 0));

    // Replaced: a fresh uncarved block where the carved one hung (a reset).
    SculptCube *fresh = new SculptCube;
    {
        SceneLock lock;
        SbMatrix identity;
        identity.makeIdentity();
        fresh->setTransform(identity);
        fresh->setSize(float(app->csize));
        fresh->setDiffuseColor(SbVec3f(1, 0, 0));
        app->newCubeSep->replaceChild(app->tempCube->getOIVNode(), fresh->getOIVNode());
        app->tempCube = fresh;
    }
    sync(app);
    expectCellsAreTheCubes(app);
    EXPECT_TRUE(app->blockDrawing()->mesh()->filled(16, 20, 9));
    EXPECT_TRUE(app->blockDrawing()->regular());
    // The carved octree stays where the haptic graph has it; the fixture
    // deletes the fresh one with the application.
}

TEST_F(AppFixture, ALoadedModelLeavesTheBlocksMeshAlone)
{
    ASSERT_EQ(std::system(("cp '" + std::string(getenv("ZOZO_SOURCE_DIR")) +
                           "/data/vtkdefect.iv' '" + dir + "/vtkdefect.iv'")
                              .c_str()),
              0);
    carve(app, 1, 1, 1);
    sync(app);
    const long rebuilds = app->blockDrawing()->rebuilds();
    char model[] = "vtkdefect.iv";
    app->addIVFile(model);
    carve(app, 2, 1, 1);
    sync(app);
    expectCellsAreTheCubes(app);
    EXPECT_EQ(app->blockDrawing()->rebuilds(), rebuilds);
}

struct Irregular {
    const char *name;
    void (*make)(VoxmoldApp *app);
};

class IrregularBlock : public AppFixture, public ::testing::WithParamInterface<Irregular> {};

TEST_P(IrregularBlock, IsDrawnCubeByCube)
{
    carve(app, 3, 5, -7);
    ASSERT_NE(sync(app), nullptr);
    {
        SceneLock lock;
        GetParam().make(app);
    }
    {
        SceneLock lock;
        EXPECT_EQ(app->blockDrawing()->versionForFrame(-1), nullptr);
    }
    EXPECT_FALSE(app->blockDrawing()->regular());
}

INSTANTIATE_TEST_SUITE_P(
    BlockDrawing, IrregularBlock,
    ::testing::Values(Irregular{"octant_with_its_own_colour",
                                [](VoxmoldApp *app) {
                                    app->tempCube->child[1]->setDiffuseColor(SbVec3f(0, 1, 0));
                                }},
                      Irregular{"a_sphere_among_the_cubes",
                                [](VoxmoldApp *app) {
                                    app->tempCube->child[2]->getOIVNode()->addChild(new SoSphere);
                                }},
                      Irregular{"octant_moved",
                                [](VoxmoldApp *app) {
                                    SbMatrix m;
                                    m.setTranslate(SbVec3f(1, 2, 3));
                                    app->tempCube->child[3]->transform->matrix.setValue(m);
                                }},
                      Irregular{"octant_of_the_wrong_size",
                                [](VoxmoldApp *app) {
                                    app->tempCube->child[4]->getOIVCube()->width.setValue(3);
                                }}),
    [](const ::testing::TestParamInfo<Irregular> &info) { return std::string(info.param.name); });

TEST_F(AppFixture, TheBlocksSeparatorIsWrittenAsASeparator)
{
    carve(app, 3, 5, -7);
    closeApp();
    std::ifstream in(dir + "/scene.iv");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("DEF newCube_separator Separator {"), std::string::npos);
    EXPECT_EQ(text.str().find("BlockSeparator"), std::string::npos);
    EXPECT_EQ(text.str().find("fields ["), std::string::npos);
}

} // namespace
