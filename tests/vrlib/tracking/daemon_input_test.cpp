#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "runtime_double.h"
#include "tracking/daemon_layout.h"
#include "tracking/tracker_data.h"

namespace {

// A daemon segment made by the test, removed when it goes.
class FakeSegment {
  public:
    FakeSegment(int key, size_t bytes)
    {
        id_ = shmget(key, bytes, IPC_CREAT | IPC_EXCL | 0600);
        base = id_ >= 0 ? static_cast<char *>(shmat(id_, nullptr, 0)) : nullptr;
        if (base)
            memset(base, 0, bytes);
    }
    ~FakeSegment()
    {
        if (base)
            shmdt(base);
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
    }
    char *base = nullptr;

  private:
    int id_ = -1;
};

int test_key(int n) { return 0x7a000000 + (getpid() & 0xffff) * 16 + n; }

class DaemonInput : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testdouble::reset_runtime();
        ZOZOConfig->TrackerDaemonKey = test_key(1);
        ZOZOConfig->ControllerDaemonKey = test_key(2);
    }
    void TearDown() override { ZOZOExitDaemonTracking(); }

    // A tracker segment holding n records (record i at x = i) with the given layout.
    static void fill(char *base, int version, int reported, int offset, int stride, int stored)
    {
        auto *h = reinterpret_cast<ZOZODaemonTrackerHeader *>(base);
        h->version = version, h->numSensors = reported, h->sensorOffset = offset,
        h->sensorStride = stride;
        for (int i = 0; i < stored; i++) {
            ZOZO_SENSOR_ST s{};
            s.x = static_cast<float>(i);
            s.azim = 10.0f * i;
            memcpy(base + offset + i * stride, &s, sizeof(s));
        }
    }
};

TEST_F(DaemonInput, MissingSegmentIsFatalWithTheDocumentedMessage)
{
    std::string err;
    {
        testdouble::StderrCapture cap;
        EXPECT_EQ(ZOZOInitDaemonTracking(ZOZOptr), 0);
        err = cap.text();
    }
    EXPECT_EQ(err.rfind("VURE ERROR (ZOZOInitDaemonTracking): can't get shared memory  (key: " +
                            std::to_string(test_key(1)) + "  size: 28)\n",
                        0),
              0u)
        << err;
    EXPECT_EQ(testdouble::terminate_calls, 1);
}

TEST_F(DaemonInput, EarlierVersionWarnsAndStillReads)
{
    FakeSegment seg(test_key(1), 4096);
    ASSERT_NE(seg.base, nullptr);
    fill(seg.base, 0, 3, 28, 40, 3);
    std::string err;
    {
        testdouble::StderrCapture cap;
        EXPECT_EQ(ZOZONumDaemonSensors(ZOZOptr), 3);
        err = cap.text();
    }
    EXPECT_NE(err.find("VURE WARNING (ZOZOInitDaemonTracking):"), std::string::npos);
    ZOZO_SENSOR_ST raw[ZOZO_MAX_SENSORS] = {};
    EXPECT_EQ(ZOZOGetDaemonTracking(ZOZOptr, raw), 1);
    EXPECT_FLOAT_EQ(raw[2].x, 2.0f);
    EXPECT_FLOAT_EQ(raw[2].azim, 20.0f);
}

// A layout that cannot deliver every tracked sensor is no reading at all:
// reporting "new" for it once let zeros overwrite the default pose.
TEST_F(DaemonInput, LayoutsFromTheDaemonNeverLeadPastRecordsOrSegment)
{
    struct Case {
        const char *what;
        size_t bytes;
        int reported, offset, stride, stored;
        unsigned tracked; // sensors the runtime counted at configuration
        int expect_new;   // what the reading returns
        int expect_read;  // records that must arrive (x = index); the rest stay untouched
    } cases[] = {
        {"wide stride skips the tail", 4096, 4, 64, 100, 4, 4, 1, 4},
        {"more than 32 sensors", 40 * 40 + 28, 40, 28, 40, 40, 32, 1, 32},
        {"more than the runtime tracks", 4096, 3, 28, 40, 3, 2, 1, 3},
        {"fewer than the runtime tracks", 4096, 2, 28, 40, 2, 3, 0, 0},
        {"no sensors", 4096, 0, 28, 40, 0, 2, 0, 0},
        {"stride below a record", 4096, 4, 28, 8, 0, 2, 0, 0},
        {"negative stride", 4096, 4, 28, -40, 0, 2, 0, 0},
        {"records past the end", 28 + 40 * 2, 5, 28, 40, 2, 2, 0, 0},
        {"offset past the end", 4096, 2, 1 << 30, 40, 0, 2, 0, 0},
        {"negative offset", 4096, 2, -64, 40, 0, 2, 0, 0},
        {"negative count", 4096, -7, 28, 40, 0, 2, 0, 0},
    };
    for (const auto &c : cases) {
        FakeSegment seg(test_key(1), c.bytes);
        ASSERT_NE(seg.base, nullptr) << c.what;
        fill(seg.base, 1, c.reported, c.offset, c.stride, c.stored);
        ZOZOptr->num_sensors = c.tracked;
        ZOZO_SENSOR_ST raw[ZOZO_MAX_SENSORS];
        for (auto &r : raw)
            r.x = -1.0f;
        {
            testdouble::StderrCapture quiet;
            ZOZOInitDaemonTracking(ZOZOptr);
            EXPECT_EQ(ZOZOGetDaemonTracking(ZOZOptr, raw), c.expect_new) << c.what;
        }
        for (int i = 0; i < ZOZO_MAX_SENSORS; i++)
            EXPECT_FLOAT_EQ(raw[i].x, i < c.expect_read ? i : -1.0f) << c.what << " record " << i;
        ZOZOExitDaemonTracking();
    }
}

// Permissions of this process's mappings of the System V segment with `key`
// (as /proc/self/maps shows them, "r--s" or "rw-s"), one entry per mapping.
std::vector<std::string> mappings_of(int key)
{
    char name[32];
    snprintf(name, sizeof name, "/SYSV%08x", static_cast<unsigned>(key));
    std::vector<std::string> perms;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) {
            std::istringstream words(line);
            std::string range, p;
            words >> range >> p;
            perms.push_back(p);
        }
    return perms;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The runtime only reads the daemon's data: both segments are mapped
// read-only, so no fault here can change what the daemon publishes, and the
// daemon may keep them writable by its own user only. The reset command
// still reaches the daemon, through a mapping that lives for that command.
// (The controller segment, which stays attached for the whole process, is
// checked where it is first attached, below.)
TEST_F(DaemonInput, SegmentsAreAttachedReadOnlyAndTheResetStillArrives)
{
    FakeSegment tracker(test_key(1), 4096);
    ASSERT_NE(tracker.base, nullptr);
    fill(tracker.base, 1, 2, 28, 40, 2);
    ASSERT_EQ(mappings_of(test_key(1)), std::vector<std::string>{"rw-s"}) << "the test's own";
    ZOZOInitDaemonTracking(ZOZOptr);
    EXPECT_EQ(sorted(mappings_of(test_key(1))), (std::vector<std::string>{"r--s", "rw-s"}));
    ZOZOResetDaemonTracking();
    EXPECT_EQ(reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker.base)->command,
              ZOZO_DAEMON_COMMAND_RESET);
    EXPECT_EQ(sorted(mappings_of(test_key(1))), (std::vector<std::string>{"r--s", "rw-s"}))
        << "the command's own mapping is gone again";
    ZOZOExitDaemonTracking();
    EXPECT_EQ(mappings_of(test_key(1)), std::vector<std::string>{"rw-s"});
}

TEST_F(DaemonInput, ControllerCountsAreBoundedByTheRecordAndTheSegment)
{
    FakeSegment seg(test_key(2), 1024);
    ASSERT_NE(seg.base, nullptr);
    auto *h = reinterpret_cast<ZOZODaemonControllerHeader *>(seg.base);
    struct Case {
        int buttons, valuators, button_offset, valuator_offset;
        unsigned expect_buttons, expect_valuators;
    } cases[] = {
        {3, 2, 32, 64, 3, 2},
        {40, 40, 32, 512, 32, 32},
        {8, 8, 1020, 2000, 1, 0},
        {-1, 5, 32, -4, 0, 0},
    };
    ZOZO_CONTROLLER_ST c{};
    for (const auto &k : cases) {
        h->numButtons = k.buttons, h->numValuators = k.valuators;
        h->buttonOffset = k.button_offset, h->valuatorOffset = k.valuator_offset;
        ZOZOInitDaemonController(ZOZOptr);
        EXPECT_EQ(sorted(mappings_of(test_key(2))), (std::vector<std::string>{"r--s", "rw-s"}))
            << "the runtime's mapping is read-only";
        ZOZOReadDaemonController(ZOZOptr, &c);
        EXPECT_EQ(c.num_buttons, k.expect_buttons) << k.buttons;
        EXPECT_EQ(c.num_valuators, k.expect_valuators) << k.valuators;
    }
    h->numButtons = 40;
    EXPECT_EQ(ZOZONumDaemonButtons(ZOZOptr), 40) << "the raw count; the core clamps it";
    testdouble::reset_runtime();
    ZOZOConfig->ControllerType = ZOZO_DAEMON_CONTROLLER;
    ZOZOConfig->ControllerDaemonKey = test_key(2);
    {
        testdouble::StderrCapture quiet;
        ZOZOTrackerInit(ZOZOptr);
    }
    EXPECT_EQ(ZOZOController->num_buttons, 32u);
}

TEST_F(DaemonInput, ResetWaitsForAPendingCommandThenGivesUp)
{
    FakeSegment seg(test_key(1), 256);
    ASSERT_NE(seg.base, nullptr);
    fill(seg.base, 1, 0, 28, 40, 0);
    ZOZOInitDaemonTracking(ZOZOptr);
    auto *h = reinterpret_cast<ZOZODaemonTrackerHeader *>(seg.base);
    ZOZOResetDaemonTracking();
    EXPECT_EQ(h->command, 1);
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOResetDaemonTracking(); // still 1: waits (sleeps are instant here), then warns
        err = cap.text();
    }
    EXPECT_EQ(err, "VURE WARNING (ZOZOResetDaemonTracking): Can't send reset command - another "
                   "command is still pending\n");
    EXPECT_EQ(h->command, 1);
}

} // namespace

namespace {

// The daemon tracker through the tracker core, inline (serial) as the frame
// loop runs it. The core starts its back end and writes the pid file once
// per process, so each case runs in a process of its own (CMakeLists.txt).
class DaemonTrackerProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testdouble::reset_runtime();
        ZOZOConfig->TrackerType = ZOZO_DAEMON_TRACKER;
        ZOZOConfig->TrackerDaemonKey = test_key(3);
        ZOZOConfig->DefaultTrackerPosition[1] = 5.0f;
        segment_ = std::make_unique<FakeSegment>(test_key(3), 4096);
        ASSERT_NE(segment_->base, nullptr);
    }
    void TearDown() override { ZOZOExitDaemonTracking(); }
    void fill_sound_layout()
    {
        auto *h = reinterpret_cast<ZOZODaemonTrackerHeader *>(segment_->base);
        h->version = 1, h->numSensors = 2, h->sensorOffset = 28, h->sensorStride = 40;
    }
    std::unique_ptr<FakeSegment> segment_;
};

const char kPidFile[] = "/tmp/zozotracker_pid";

// A daemon whose records cannot be read (here the stride is below a record)
// gives no reading: the sensors keep their default pose rather than zeros.
TEST_F(DaemonTrackerProcess, BadLayoutKeepsTheDefaultPose)
{
    fill_sound_layout();
    auto *h = reinterpret_cast<ZOZODaemonTrackerHeader *>(segment_->base);
    ZOZOTrackerInit(ZOZOptr);
    ASSERT_EQ(ZOZOptr->num_sensors, 2u);
    h->sensorStride = 8;
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOUpdateSensors();
        ZOZOUpdateSensors();
        err = cap.text();
    }
    EXPECT_FLOAT_EQ(ZOZOSensor1->y, 5.0f);
    EXPECT_FLOAT_EQ(ZOZOSensor2->y, 5.0f);
    EXPECT_NE(err.find("VURE WARNING (ZOZOGetDaemonTracking): sensor records overlap"),
              std::string::npos)
        << err;
    // Once the layout is sound again the readings arrive.
    h->sensorStride = 40;
    ZOZO_SENSOR_ST s{};
    s.y = 3.0f;
    memcpy(segment_->base + 28, &s, sizeof s);
    ZOZOUpdateSensors();
    EXPECT_FLOAT_EQ(ZOZOSensor1->y, 3.0f);
}

// The pid file sits at a fixed name in /tmp: a link planted there by another
// user must not make the runtime overwrite the file it points to.
TEST_F(DaemonTrackerProcess, PidFileIsNeverWrittenThroughALink)
{
    fill_sound_layout();
    zozotest::TempDir dir;
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "precious\n";
    unlink(kPidFile);
    ASSERT_EQ(symlink(victim.c_str(), kPidFile), 0);
    ZOZOTrackerInit(ZOZOptr);
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOUpdateSensors();
        err = cap.text();
    }
    struct stat st {};
    EXPECT_EQ(lstat(kPidFile, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "precious\n");
    EXPECT_NE(err.find(kPidFile), std::string::npos) << "the failure is reported: " << err;
    unlink(kPidFile);
}

// Without a planted link the pid file holds this process's id, readable and
// writable by everyone whatever the umask.
TEST_F(DaemonTrackerProcess, PidFileHoldsThePidWithItsMode)
{
    fill_sound_layout();
    unlink(kPidFile);
    std::ofstream(kPidFile) << "a stale pid file of an earlier run, much longer than a pid\n";
    mode_t old_mask = umask(077);
    ZOZOTrackerInit(ZOZOptr);
    ZOZOUpdateSensors();
    umask(old_mask);
    std::ifstream in(kPidFile);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::to_string(getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(kPidFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    unlink(kPidFile);
}

} // namespace
