#include <cstring>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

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

TEST_F(DaemonInput, LayoutsFromTheDaemonNeverLeadPastRecordsOrSegment)
{
    struct Case {
        const char *what;
        size_t bytes;
        int reported, offset, stride, stored;
        int expect_read; // records that must arrive (x = index); the rest stay untouched
    } cases[] = {
        {"wide stride skips the tail", 4096, 4, 64, 100, 4, 4},
        {"more than 32 sensors", 40 * 40 + 28, 40, 28, 40, 40, 32},
        {"stride below a record", 4096, 4, 28, 8, 0, 0},
        {"negative stride", 4096, 4, 28, -40, 0, 0},
        {"records past the end", 28 + 40 * 2, 5, 28, 40, 2, 2},
        {"offset past the end", 4096, 2, 1 << 30, 40, 0, 0},
        {"negative offset", 4096, 2, -64, 40, 0, 0},
        {"negative count", 4096, -7, 28, 40, 0, 0},
    };
    for (const auto &c : cases) {
        FakeSegment seg(test_key(1), c.bytes);
        ASSERT_NE(seg.base, nullptr) << c.what;
        fill(seg.base, 1, c.reported, c.offset, c.stride, c.stored);
        ZOZO_SENSOR_ST raw[ZOZO_MAX_SENSORS];
        for (auto &r : raw)
            r.x = -1.0f;
        {
            testdouble::StderrCapture quiet;
            ZOZOInitDaemonTracking(ZOZOptr);
            EXPECT_EQ(ZOZOGetDaemonTracking(ZOZOptr, raw), 1) << c.what;
        }
        for (int i = 0; i < ZOZO_MAX_SENSORS; i++)
            EXPECT_FLOAT_EQ(raw[i].x, i < c.expect_read ? i : -1.0f) << c.what << " record " << i;
        ZOZOExitDaemonTracking();
    }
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
