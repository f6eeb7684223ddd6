// A VoxmoldApp built without the runtime running: the virtual haptic device,
// the servo loop stopped after buildScene so that each test advances it tick
// by tick, and a private working directory for "scene.iv".
#ifndef VOXMOLD_TESTS_APP_FIXTURE_H
#define VOXMOLD_TESTS_APP_FIXTURE_H

#include "VoxmoldApp.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gstScene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// A private working directory for the test's length, for the files the
// application writes ("scene.iv", "scene.stl").
class WorkDirTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/voxmold-app.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_dir = here;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        if (chdir(previous_dir.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_dir;
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string dir, previous_dir;
};

class AppFixture : public WorkDirTest {
  protected:
    void SetUp() override
    {
        setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
        setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
        WorkDirTest::SetUp();
        if (HasFatalFailure())
            return;
        stylus().set(gstPoint(0, 0, 100), false);
        app = new VoxmoldApp(0, nullptr);
        ::testing::internal::CaptureStderr();
        app->buildScene();
        build_err = ::testing::internal::GetCapturedStderr();
        app->m_hapScene->stopServoLoop();
    }
    void TearDown() override
    {
        closeApp();
        WorkDirTest::TearDown();
    }
    void closeApp()
    {
        ::testing::internal::CaptureStderr();
        delete app;
        close_err = ::testing::internal::GetCapturedStderr();
        app = nullptr;
    }
    static voxhaptics::VirtualStylus &stylus()
    {
        return voxhaptics::VirtualStylus::forDevice("Default PHANToM");
    }
    // Puts the stylus somewhere and lets the servo loop see it.
    void moveStylus(double x, double y, double z, bool button)
    {
        stylus().set(gstPoint(x, y, z), button);
        app->m_hapScene->runServoTicks(3);
    }

    VoxmoldApp *app = nullptr;
    std::string build_err, close_err;
};

// An AppFixture that counts the update() passes it runs and the ERROR lines
// they print, for tests that step the interaction loop pass by pass.
class PassingAppFixture : public AppFixture {
  protected:
    void pass()
    {
        ::testing::internal::CaptureStderr();
        app->update();
        ++passes;
        errors += ::testing::internal::GetCapturedStderr().find("ERROR") != std::string::npos;
    }

    int passes = 0;
    int errors = 0;
};

#endif
