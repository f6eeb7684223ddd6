// The tracker daemon stand-in feeding a configured daemon tracker, end to end
// through the tracker core: segments, scaling, the pid file and SIGUSR2.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime_double.h"
#include "tracking/daemon_layout.h"
#include "tracking/tracker_data.h"

namespace {

class DaemonFeedProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tool = getenv("TRACKERD");
        if (!tool)
            GTEST_SKIP() << "TRACKERD not set";
        // The keys depend on the pid, four apart, so concurrent test processes use different
        // segments. The daemon gets key_ and key_ + 1.
        key_ = 0x7b000000 + (getpid() & 0xffff) * 4;
        recording_ = "/tmp/zozo-trackerd-" + std::to_string(getpid()) + ".txt";
        // One frame: head at (1, 5, -2) turned 90, 10, 0; wand at (0.5, 4, -3); buttons 1 0 1;
        // valuators 0.25 and -0.5.
        std::ofstream(recording_) << "# head, wand; 3 buttons; 2 valuators\n"
                                  << "1 5 -2  90 10 0   0.5 4 -3  0 0 0   1 0 1  0.25 -0.5\n";
        pid_ = fork();
        if (pid_ == 0) {
            std::string k = std::to_string(key_), c = std::to_string(key_ + 1);
            execl(tool, tool, "-k", k.c_str(), "-c", c.c_str(), "-n", "2", "-b", "3", "-v", "2",
                  "-r", "200", "-1", "-f", recording_.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Polls for up to 200 x 10 ms = 2 s for the tracker segment to appear, then allows 50 ms
        // for a first frame.
        for (int i = 0; i < 200 && shmget(key_, 0, 0) < 0; i++)
            usleep(10000);
        usleep(50000); // the first frame
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            // With size 0, shmget only looks the key up, so failure here means the segment was
            // removed.
            EXPECT_LT(shmget(key_, 0, 0), 0) << "segments removed on SIGTERM";
        }
        unlink(recording_.c_str());
    }
    int key_ = 0;
    pid_t pid_ = -1;
    std::string recording_;
};

TEST_F(DaemonFeedProcess, SensorsFollowTheRecordingAndSigusr2ResetsTheDaemon)
{
    testdouble::reset_runtime();
    ZOZOConfig->TrackerType = ZOZO_DAEMON_TRACKER;
    ZOZOConfig->ControllerType = ZOZO_DAEMON_CONTROLLER;
    ZOZOConfig->TrackerDaemonKey = key_;
    ZOZOConfig->ControllerDaemonKey = key_ + 1;
    ZOZOConfig->Units = ZOZO_METERS;
    ZOZOConfig->ZOZOWidth = 3.048f;
    ZOZOTrackerInit(ZOZOptr);
    ASSERT_EQ(ZOZOptr->num_sensors, 2u);
    ASSERT_EQ(ZOZOController->num_buttons, 3u);
    ZOZOUpdateSensors();
    // The recorded 1 is read as feet and scaled to metres because Units is ZOZO_METERS: 1 x
    // 0.3048.
    EXPECT_NEAR(ZOZOSensor1->x, 0.3048f, 1e-5) << "feet to metres";
    EXPECT_NEAR(ZOZOSensor1->y, 5 * 0.3048f, 1e-5);
    EXPECT_NEAR(ZOZOSensor1->azim, 90.0f, 1e-3);
    EXPECT_NEAR(ZOZOSensor1->elev, 10.0f, 1e-3);
    EXPECT_NEAR(ZOZOSensor2->z, -3 * 0.3048f, 1e-5);
    EXPECT_EQ(ZOZOController->button[0], 1);
    EXPECT_EQ(ZOZOController->button[1], 0);
    EXPECT_FLOAT_EQ(ZOZOController->valuator[1], -0.5f);

    std::ifstream pidfile("/tmp/zozotracker_pid");
    int pid = 0;
    pidfile >> pid;
    // The runtime in this process writes the pid file, so it must hold this process's pid.
    EXPECT_EQ(pid, getpid());

    int id = shmget(key_, 0, 0);
    // A read-only attachment is enough to watch the daemon clear the command word.
    auto *header = static_cast<ZOZODaemonTrackerHeader *>(shmat(id, nullptr, SHM_RDONLY));
    std::string err;
    {
        testdouble::StderrCapture cap;
        // SIGUSR2 goes to this process, the pid read from the file. The runtime's handler only
        // posts the reset, and the next update sends it.
        kill(pid, SIGUSR2);
        ZOZOUpdateSensors(); // the reset is posted between readings
        err = cap.text();
    }
    EXPECT_EQ(err, "VURE tracking: Resetting tracker\n");
    int seen = 0;
    // Gives the daemon up to 100 x 10 ms to take the command and set it back to 0.
    for (int i = 0; i < 100 && (seen = __atomic_load_n(&header->command, __ATOMIC_ACQUIRE)) != 0;
         i++)
        usleep(10000);
    EXPECT_EQ(seen, 0) << "the daemon took the command";
    shmdt(header);
    ZOZOTrackerCleanup(ZOZOptr);
    unlink("/tmp/zozotracker_pid");
}

} // namespace
