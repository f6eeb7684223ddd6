// Going on from a block written earlier, and handing it to a printer:
// - the scattered replay played in two halves (the second opening the
//   first's scene.iv) writes the one run's recorded scene.iv byte for byte
//   (the servo loop stepped tick by tick, as scatter_scene_test does, so the
//   outcome does not depend on the machine's load);
// - files that are not a block voxmold wrote are refused with the reason;
// - scene.stl of the intact block, the scattered replay, a block with
//   removed cells touching along an edge and at a corner, and a block cut in
//   two is a closed 2-manifold with the block's volume less the removed
//   cells' (both worked out apart from the program: stl_check.h,
//   removed_cells.h, the census of scene.iv), and Debian's admesh reads it
//   with nothing to repair.
#include "BlockFile.h"
#include "BlockStl.h"
#include "VoxmoldApp.h"
#include "app_fixture.h"
#include "removed_cells.h"
#include "scene_census.h"
#include "stl_check.h"

#include "scatter_fixture.h"

#include "haptics/gstPHANToM.h"
#include "haptics/gstScene.h"

#include <Inventor/nodes/SoNode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using scatter::run;
using scatter::slurp;
using scatter::source;

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string recordedScatter() { return scatter::recordedScene(); }

void playScript(const char *open) { scatter::play(open); }

using TempDir = scatter::ScatterDir;

using TwoHalves = TempDir;

TEST_F(TwoHalves, WriteTheOneRunSceneByteForByte)
{
    const std::string script = source("tests/app/scatter_path.py");
    // The recorded run: 100 presses of 60 ms, starting at once.
    ASSERT_EQ(std::system(("python3 '" + script + "' script path.txt 50 60 10 200").c_str()), 0);
    scriptedDevice();
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr); // the passes' "rad=" lines
    ASSERT_NE(quiet, nullptr);
    playScript(nullptr);
    ASSERT_EQ(std::rename("scene.iv", "first-half.iv"), 0);
    ASSERT_EQ(
        std::system(("python3 '" + script + "' script-from 50 path.txt 100 60 10 200").c_str()), 0);
    playScript("first-half.iv");
    const std::string recorded = recordedScatter();
    ASSERT_FALSE(recorded.empty()) << "no recorded scene";
    const std::string written = slurp("scene.iv");
    EXPECT_TRUE(written == recorded)
        << "scene.iv (" << written.size() << " bytes) differs from the one run's ("
        << recorded.size() << " bytes)";
}

// A scene with the block `block` (the text of its TransformSeparator) where
// voxmold puts it.
std::string sceneWith(const std::string &block)
{
    return "#Inventor V2.1 ascii\n\nDEF OIVSceneRoot Separator {\n"
           " DEF ghost_separator Separator {\n"
           "  DEF phantom_graphic_separator Separator { Sphere { radius 0.5 } }\n"
           "  DEF newCube_separator Separator {\n" +
           block + "   Material { diffuseColor 1 0 0 }\n  }\n }\n}\n";
}

// A cube placed at `offset` (mm from its parent's centre) holding `inside`.
std::string cube(float x, float y, float z, const std::string &inside)
{
    std::ostringstream s;
    s << "TransformSeparator { MatrixTransform { matrix 1 0 0 0 0 1 0 0 0 0 1 0 " << x << " " << y
      << " " << z << " 1 } Material { } " << inside << " }\n";
    return s.str();
}

std::string box(int edge)
{
    return "Cube { width " + std::to_string(edge) + " height " + std::to_string(edge) + " depth " +
           std::to_string(edge) + " }";
}

// The block split into its eight octants, `last` in place of the eighth.
std::string splitBlock(const std::string &last)
{
    std::string inside;
    for (int i = 0; i < 7; ++i)
        inside += cube(i & 4 ? 8 : -8, i & 2 ? 8 : -8, i & 1 ? 8 : -8, box(16));
    return cube(0, 0, 0, inside + last);
}

// One octant after another down from the block: `levels` splits deep.
std::string descent(int levels, const std::string &bottom)
{
    std::string inside = bottom;
    for (int level = levels; level >= 1; --level) {
        const float q = float(32 >> level) / 2.0f; // the octant's offset in its parent
        inside = cube(q, q, q, inside);
    }
    return cube(0, 0, 0, inside);
}

using Refused = TempDir;

TEST_F(Refused, FilesThatAreNotABlockVoxmoldWrote)
{
    const std::string recorded = recordedScatter();
    ASSERT_FALSE(recorded.empty());
    struct Case {
        const char *name;
        std::string text; // null: no file at all
        const char *reason;
    };
    const Case cases[] = {
        {"missing", "", "No such file"},
        {"empty", "", "empty"},
        {"not Inventor", "solid block\nendsolid\n", "not an Inventor file"},
        {"another Inventor file", "#Inventor V2.1 ascii\n\nSeparator { Cone { } }\n",
         "no node named \"OIVSceneRoot\""},
        {"cut short", recorded.substr(0, recorded.size() / 2), "cut short"},
        {"cut at the last brace", recorded.substr(0, recorded.rfind('}')), "cut short"},
        {"deeper than the block", sceneWith(descent(6, box(0))), "deeper than the block allows"},
        {"cube outside the block", sceneWith(splitBlock(cube(24, 8, 8, box(16)))),
         "outside the block"},
        {"cube not an octant", sceneWith(splitBlock(cube(3, 8, 8, box(16)))), "not an octant"},
        {"octant twice", sceneWith(splitBlock(cube(-8, -8, -8, box(16)))), "octant 0 twice"},
        {"box of the wrong size", sceneWith(splitBlock(cube(8, 8, 8, box(12)))), "has a box of"},
        {"cube split in three",
         sceneWith(cube(
             0, 0, 0, cube(8, 8, 8, box(16)) + cube(-8, 8, 8, box(16)) + cube(8, -8, 8, box(16)))),
         "holds 3 nodes"},
        {"a cone in the block", sceneWith(cube(0, 0, 0, "Cone { }")), "where a cube belongs"},
        {"rotated cube",
         sceneWith(cube(0, 0, 0,
                        "TransformSeparator { MatrixTransform { matrix 0 1 0 0 1 0 0 0 0 0 1 0 "
                        "8 8 8 1 } Material { } Cube { width 16 height 16 depth 16 } }")),
         "rotated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/bad.iv";
        std::remove(path.c_str());
        if (std::string(c.name) != "missing")
            spit(path, c.text);
        BlockFile file;
        std::string why;
        EXPECT_FALSE(file.read(path, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << "reason given: " << why;
        EXPECT_TRUE(file.tree().nodes().empty());
    }
    // The same scenes, well formed, are accepted: the table tests the faults.
    BlockFile file;
    std::string why;
    spit("good.iv", sceneWith(splitBlock(cube(8, 8, 8, ""))));
    EXPECT_TRUE(file.read("good.iv", &why)) << why;
    EXPECT_EQ(file.tree().shownCubes(), 7);
    spit("good.iv", sceneWith(descent(5, box(1))));
    EXPECT_TRUE(file.read("good.iv", &why)) << why;
}

// Refused in the program: the message names the file and nothing is built.
TEST_F(Refused, TheAppSaysWhichFileAndWhy)
{
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    spit("cone.iv", "#Inventor V2.1 ascii\n\nSeparator { Cone { } }\n");
    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(app->openBlock("cone.iv"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open the block \"cone.iv\": no node named \"OIVSceneRoot\""),
              std::string::npos)
        << err;
    ::testing::internal::CaptureStderr();
    delete app;
    ::testing::internal::GetCapturedStderr();
}

// What admesh says it had to do: every repair count must be 0.
void expectAdmeshRepairsNothing(const std::string &path)
{
    const std::string out = run("admesh '" + path + "' 2>&1");
    ASSERT_NE(out.find("Number of facets"), std::string::npos) << "admesh did not run:\n" << out;
    for (const char *count : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                              "Facets reversed", "Backwards edges", "Normals fixed"}) {
        const std::regex line(std::string(count) + "\\s*:\\s*(\\d+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, line)) << count << " not in:\n" << out;
        EXPECT_EQ(m[1].str(), "0") << count << " in admesh's report of " << path << ":\n" << out;
    }
    const std::regex unconnected("Total disconnected facets\\s*:\\s*(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, unconnected));
    EXPECT_EQ(m[1].str(), "0");
}

// scene.stl against the volume worked out apart and the manifold checks.
void expectPrintable(const std::string &path, double volume, int shells)
{
    std::vector<stlcheck::Facet> facets;
    std::string why;
    ASSERT_TRUE(stlcheck::readBinary(path, &facets, &why)) << why;
    const stlcheck::Report r = stlcheck::check(facets);
    for (const std::string &f : r.faults)
        ADD_FAILURE() << f;
    // Float precision of the block's volume (32 768 mm³).
    EXPECT_NEAR(r.volume, volume, 32768.0 * 1e-7);
    if (shells > 0) {
        EXPECT_EQ(r.shells, shells);
    }
    expectAdmeshRepairsNothing(path);
}

using Export = AppFixture;

TEST_F(Export, IntactBlock)
{
    app->exportStl();
    expectPrintable("scene.stl", 32768.0, 1);
    std::vector<stlcheck::Facet> facets;
    std::string why;
    ASSERT_TRUE(stlcheck::readBinary("scene.stl", &facets, &why));
    EXPECT_EQ(facets.size(), 12u) << "the block's faces are not merged";
}

TEST_F(Export, RemovedCellsTouchingAlongAnEdgeAndAtACorner)
{
    RemovedCells removed;
    std::vector<CarveCell> carves;
    auto cell = [](int x, int y, int z) {
        CarveCell c;
        c.x = std::uint8_t(x);
        c.y = std::uint8_t(y);
        c.z = std::uint8_t(z);
        return c;
    };
    // Along an edge; at a corner; and one at the block's corner, open to
    // the outside, touching another at a corner.
    for (const CarveCell &c : {cell(10, 10, 10), cell(11, 11, 10), cell(20, 20, 20),
                               cell(21, 21, 21), cell(0, 0, 0), cell(1, 1, 1)}) {
        app->carveCells({c});
        removed.carve(c);
    }
    app->exportStl();
    // Two cavities pinched inside, the block itself.
    expectPrintable("scene.stl", 32768.0 - removed.count(), 3);
}

TEST_F(Export, BlockCutInTwo)
{
    app->carver().setRule(OctreeCarver::Rule::RemoveOnly);
    RemovedCells removed;
    // A 2 mm slab across the block at x = 16 .. 18, as 2 mm carves, and a
    // notch in one half.
    for (int y = 0; y < 32; y += 2)
        for (int z = 0; z < 32; z += 2) {
            CarveCell c;
            c.x = 16;
            c.y = std::uint8_t(y);
            c.z = std::uint8_t(z);
            c.level = 1;
            app->carveCells({c});
            removed.carve(c);
        }
    CarveCell notch;
    notch.x = 3;
    notch.y = 31;
    notch.z = 5;
    app->carveCells({notch});
    removed.carve(notch);
    app->exportStl();
    expectPrintable("scene.stl", 32768.0 - removed.count(), 2);
}

using ScatteredExport = TempDir;

TEST_F(ScatteredExport, VolumeOfTheCensus)
{
    spit("scatter.iv", recordedScatter());
    // The volume from the scene's own cubes, read by the tests' census.
    SoNode *root = census::readScene(dir + "/scatter.iv");
    ASSERT_NE(root, nullptr);
    const double volume = census::volume(census::drawnCubes(root));
    root->unref();
    BlockFile file;
    std::string why;
    ASSERT_TRUE(file.read("scatter.iv", &why)) << why;
    std::vector<StlTriangle> triangles =
        BlockStl::surface(file.tree().filledCells(), BlockTree::kEdge_mm);
    ASSERT_TRUE(BlockStl::write(triangles, "scene.stl", &why)) << why;
    // The 100 removed cells are apart from each other: cavities.
    expectPrintable("scene.stl", volume, 0);
    EXPECT_NEAR(volume, 32768.0 - 100.0, 1e-9);
}

} // namespace
