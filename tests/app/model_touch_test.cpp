// The shipped model, loaded and converted as the program does (IVFile, the
// fit placement), is felt where it is drawn and from the side it is seen
// from: pressed from above it holds, pushed sideways into its pit wall it
// holds, and from below the stylus passes (a patch is touchable from its top).
#include "IVFile.h"
#include "VoxmoldApp.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gst.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

double dist(const gstPoint &a, const gstPoint &b)
{
    const gstPoint d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

class ModelTouch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { SoDB::init(); }
    void SetUp() override
    {
        setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
        const char *source = std::getenv("ZOZO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        model = new IVFile((std::string(source) + "/data/vtkdefect.iv").c_str());
        ASSERT_NE(model->getGHOSTShape(), nullptr);
        // Placed as addIVFile places it: moved by the fit transform.
        SoTransform *fit = ivCreateFitTransform(model->getOIVShape());
        fit->ref();
        const SbVec3f t = fit->translation.getValue();
        offset = gstPoint(t[0], t[1], t[2]);
        fit->unref();
        fitSeparator.setTranslate(offset);
        fitSeparator.addChild(model->getGHOSTShape());
        model->setTouchableByPhantom();
        scene.setRoot(&root);
        root.addChild(&phantom);
        root.addChild(&fitSeparator);
    }
    void TearDown() override
    {
        fitSeparator.removeChild(model->getGHOSTShape());
        delete model;
    }

    // Height of the model's surface above (x, z), in the scene, worked out
    // from the mesh's own triangles rather than by the collision code.
    double surfaceY(double x, double z) const
    {
        const gstTriPolyMesh *mesh = model->getGHOSTShape()->getTriPolyMesh();
        const double lx = x - offset.x, lz = z - offset.z;
        double found = NAN;
        mesh->forEachPolygon([&](const gstTriPoly &t) {
            const gstPoint a = mesh->getVertex(t.vertex_ids[0])->position_mm;
            const gstPoint b = mesh->getVertex(t.vertex_ids[1])->position_mm;
            const gstPoint c = mesh->getVertex(t.vertex_ids[2])->position_mm;
            const double det = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
            const double u = ((lx - a.x) * (c.z - a.z) - (c.x - a.x) * (lz - a.z)) / det;
            const double v = ((b.x - a.x) * (lz - a.z) - (lx - a.x) * (b.z - a.z)) / det;
            if (u >= -1e-9 && v >= -1e-9 && u + v <= 1 + 1e-9)
                found = a.y + u * (b.y - a.y) + v * (c.y - a.y) + offset.y;
        });
        return found;
    }

    // Brings the tip from `from` to `to` a little at a time, then holds it.
    gstPoint press(const gstPoint &from, const gstPoint &to)
    {
        stylus.setPosition(from);
        scene.runServoTicks(600); // past the start-up ramp
        for (int i = 1; i <= 100; ++i) {
            stylus.setPosition(from + (to - from) * (i / 100.0));
            scene.runServoTicks(1);
        }
        scene.runServoTicks(20);
        gstPoint p;
        phantom.getSCP_WC(p);
        return p;
    }

    voxhaptics::VirtualStylus &stylus = voxhaptics::VirtualStylus::forDevice("model touch");
    IVFile *model = nullptr;
    gstPoint offset;
    gstScene scene;
    gstSeparator root, fitSeparator;
    gstPHANToM phantom{"model touch"};
};

TEST_F(ModelTouch, PressedFromAboveItHolds)
{
    const double x = 5.3, z = -4.1;
    const double top = surfaceY(x, z);
    ASSERT_FALSE(std::isnan(top));
    const gstPoint tip{x, top - 2.0, z};
    const gstPoint proxy = press({x, top + 10.0, z}, tip);
    // Held on the surface (the proxy slides down the slope to the point
    // nearest the tip, so it is measured where it is).
    EXPECT_NEAR(proxy.y, surfaceY(proxy.x, proxy.z), 0.01);
    EXPECT_GT(proxy.y - tip.y, 1.5) << "the stylus went through";
    EXPECT_GT(phantom.getLastForce().y, 1.0) << "the surface pushes up";
}

TEST_F(ModelTouch, PushedSidewaysIntoThePitWallItHolds)
{
    // Inside the pit, just above its floor, moving towards -x: the wall of
    // the pit rises in the way.
    const double z = 0.3;
    const double floor_y = surfaceY(0.0 + offset.x, z);
    ASSERT_FALSE(std::isnan(floor_y));
    const gstPoint start{offset.x, floor_y + 0.8, z};
    const gstPoint tip{offset.x - 7.0, floor_y + 0.8, z};
    ASSERT_GT(surfaceY(tip.x, z), tip.y + 1.0) << "the tip must end inside the wall";
    const gstPoint proxy = press(start, tip);
    EXPECT_GT(proxy.x - tip.x, 0.3) << "held back by the wall";
    EXPECT_LT(proxy.x, -2.0 + offset.x) << "and it is the wall that holds it, not the floor";
    EXPECT_NEAR(proxy.y, surfaceY(proxy.x, proxy.z), 0.01) << "resting on the wall";
    const gstVector force = phantom.getLastForce();
    EXPECT_GT(force.x, 0.1) << "the wall pushes back towards the pit";
    EXPECT_GT(force.y, 0.0) << "and up, out of the slope";
}

TEST_F(ModelTouch, FromBelowTheStylusPasses)
{
    const double x = 5.3, z = -4.1;
    const double top = surfaceY(x, z);
    const gstPoint tip{x, top + 3.0, z};
    const gstPoint proxy = press({x, top - 8.0, z}, tip);
    EXPECT_LT(dist(proxy, tip), 1e-3);
}

// VOXMOLD_LOAD_MODEL=1 takes vtkdefect.iv from the working directory, and
// says where it looked when the file is not there.
struct LoadModelCase {
    const char *name;
    const char *value;
    bool file_there;
    bool loaded;
    const char *message; // part of standard error, or empty for none of ours
};

class LoadModel : public ::testing::TestWithParam<LoadModelCase> {};

TEST_P(LoadModel, TheModelComesFromTheWorkingDirectory)
{
    const LoadModelCase &c = GetParam();
    char pattern[] = "/tmp/voxmold-load-model.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    if (c.file_there) {
        const std::string copy = "cp '" + std::string(std::getenv("ZOZO_SOURCE_DIR")) +
                                 "/data/vtkdefect.iv' '" + dir + "/'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
    }
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    setenv("VOXMOLD_LOAD_MODEL", c.value, 1);
    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    ::testing::internal::CaptureStderr();
    app->buildScene();
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("VOXMOLD_LOAD_MODEL");
    EXPECT_EQ(app->m_defectMesh != nullptr && app->m_defectMesh->getGHOSTShape() != nullptr,
              c.loaded)
        << err;
    if (*c.message) {
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
        EXPECT_EQ(err.find("VOXMOLD_LOAD_MODEL"), std::string::npos) << err;
    }
    ::testing::internal::CaptureStderr();
    delete app;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(here), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

const LoadModelCase kLoadModelCases[] = {
    {"found", "1", true, true, ""},
    {"missing", "1", false, false,
     "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=1 reads vtkdefect.iv from the working directory, "
     "/tmp/voxmold-load-model."},
    {"off", "0", true, false, ""},
    {"not_a_choice", "yes", true, false,
     "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=\"yes\" is not 1 (load vtkdefect.iv) or 0"},
};
INSTANTIATE_TEST_SUITE_P(Table, LoadModel, ::testing::ValuesIn(kLoadModelCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
