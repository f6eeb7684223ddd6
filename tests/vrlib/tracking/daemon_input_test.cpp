#include <algorithm>
#include <cmath>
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

// Mathematical 3 x 3 matrices (row, column) for the independent computation
// below, built from turns and products written out here.
struct M3 {
    double m[3][3];
};

M3 product(const M3 &a, const M3 &b)
{
    M3 c{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                c.m[i][j] += a.m[i][k] * b.m[k][j];
    return c;
}

// A right-handed turn by `degrees` about the axis (x, y, z) (Rodrigues).
M3 turn_about(double x, double y, double z, double degrees)
{
    double n = std::sqrt(x * x + y * y + z * z);
    x /= n, y /= n, z /= n;
    double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    double t = 1 - c;
    return M3{{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
               {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
               {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

// A sensor's orientation Ry(azimuth) Rx(elevation) Rz(roll): its columns
// are the sensor's axes.
M3 orientation(double azim, double elev, double roll)
{
    return product(product(turn_about(0, 1, 0, azim), turn_about(1, 0, 0, elev)),
                   turn_about(0, 0, 1, roll));
}

// A configured rotation: rows of `elem` are what a point (a row vector) is
// multiplied by, so the turn it stands for is the transpose.
void configure_rotation(ZOZO_ROTATIONMATRIX_ST *field, const M3 &turn)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            field->elem[i][j] = float(turn.m[j][i]);
}

// A reading goes through the room transform (the configured room rotation
// and translation first, then the transmitter's) and through its own
// sensor's mounting (head for sensor 0, wand for the others): its axes in the
// room are room_turn · R · mounting_turn, and its offset is taken along
// those final axes. The turns are not symmetric, so a transposed matrix, a
// swapped product or the head's mounting used for the wand each show.
TEST_F(DaemonTrackerProcess, ReadingsTurnThroughTheRoomAndEachSensorsOwnMounting)
{
    const M3 room = turn_about(1, 2, 3, 30), transmitter = turn_about(-2, 1, 0.5, 50);
    const M3 head_mount = turn_about(0.3, -1, 2, 25), wand_mount = turn_about(2, 0.2, -1, -35);
    configure_rotation(&ZOZOConfig->ZOZORotation, room);
    configure_rotation(&ZOZOConfig->TransmitterRotationMatrix, transmitter);
    configure_rotation(&ZOZOConfig->HeadSensorRotationMatrix, head_mount);
    configure_rotation(&ZOZOConfig->WandSensorRotationMatrix, wand_mount);
    ZOZOConfig->ZOZOTranslation = ZOZO_OFFSET_ST{0.5f, -1, 2};
    ZOZOConfig->TransmitterOffset = ZOZO_OFFSET_ST{0, 10, 0};
    ZOZOConfig->HeadSensorOffset = ZOZO_OFFSET_ST{0, -0.3f, 0.2f};
    ZOZOConfig->WandSensorOffset = ZOZO_OFFSET_ST{0.1f, 0, -0.4f};
    fill_sound_layout();
    const float raw[2][6] = {{1, 2, -3, 40, 25, -30}, {-0.5f, 1.5f, 2, -120, -35, 70}};
    for (int i = 0; i < 2; i++) {
        ZOZO_SENSOR_ST s{};
        s.x = raw[i][0], s.y = raw[i][1], s.z = raw[i][2];
        s.azim = raw[i][3], s.elev = raw[i][4], s.roll = raw[i][5];
        memcpy(segment_->base + 28 + 40 * i, &s, sizeof s);
    }
    ZOZOTrackerInit(ZOZOptr);
    ZOZOUpdateSensors();

    const M3 room_turn = product(transmitter, room); // the room's turn acts first
    const ZOZO_OFFSET_ST *offsets[2] = {&ZOZOConfig->HeadSensorOffset,
                                        &ZOZOConfig->WandSensorOffset};
    const M3 *mounts[2] = {&head_mount, &wand_mount};
    for (int i = 0; i < 2; i++) {
        const ZOZO_SENSOR_ST &got = *ZOZOptr->sensor[i];
        const M3 want =
            product(product(room_turn, orientation(raw[i][3], raw[i][4], raw[i][5])), *mounts[i]);
        const M3 seen = orientation(got.azim, got.elev, got.roll);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(seen.m[r][c], want.m[r][c], 1e-4)
                    << "sensor " << i << " axis " << c << " component " << r;
        // Position: the raw point through the room transform, plus the
        // sensor's offset along its final axes.
        const double off[3] = {offsets[i]->dx, offsets[i]->dy, offsets[i]->dz};
        const double placed[3] = {0, 10, 0};
        const float out[3] = {got.x, got.y, got.z};
        for (int r = 0; r < 3; r++) {
            double q = placed[r];
            // transmitter · (room · raw + translation), then the offset
            for (int k = 0; k < 3; k++) {
                double rp = 0;
                for (int j = 0; j < 3; j++)
                    rp += room.m[k][j] * raw[i][j];
                rp += k == 0 ? 0.5 : (k == 1 ? -1.0 : 2.0);
                q += transmitter.m[r][k] * rp;
            }
            for (int k = 0; k < 3; k++)
                q += want.m[r][k] * off[k];
            EXPECT_NEAR(out[r], q, 1e-4) << "sensor " << i << " coordinate " << r;
        }
    }
}

} // namespace
