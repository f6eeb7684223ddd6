// The bridge back end: records from an outside driver are checked before use,
// a driver that floods, lies or goes away never stalls the servo tick, and
// against tools/hapticbridge the stylus state comes in, forces go out, and a
// driver that stops answering gets zero force. Loopback Unix sockets only.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "haptics/gst.h"
#include "haptics/internal/BridgeHapticDevice.h"
#include "haptics/internal/BridgeProtocol.h"

// Passed to posix_spawn so that hapticbridge inherits this process's environment, including
// VOXMOLD_HAPTICS_CONF, which the end-to-end test sets before spawning it.
extern char **environ;

namespace {

using namespace voxhaptics;
using Clock = std::chrono::steady_clock;

// One named record for a table. The name becomes the parameterized test's suffix, so it must be
// unique and made only of letters, digits and underscores.
struct RecordCase {
    const char *name;
    std::string record;
};

// Neither a state nor (where it says so) a force may be taken from these.
const RecordCase kBadStates[] = {
    {"empty", ""},
    {"word_only", "state"},
    {"cut_after_seq", "state 12"},
    {"cut_in_position", "state 12 1.25 3"},
    {"no_button", "state 12 1.25 3.5 4.0"},
    {"button_2", "state 12 1 2 3 2"},
    {"trailing_junk", "state 12 1 2 3 1 extra"},
    {"negative_seq", "state -1 1 2 3 1"},
    {"seq_not_a_number", "state x 1 2 3 1"},
    {"two_spaces", "state  1 1 2 3 1"},
    {"wrong_case", "State 1 1 2 3 1"},
    {"glued_word", "states 1 1 2 3 1"},
    {"nan", "state 1 nan 2 3 1"},
    {"infinite", "state 1 1 -inf 3 1"},
    {"beyond_1e6", "state 1 1 2 3e7 1"},
    {"embedded_nul", std::string("state 1 1\0 2 3 1", 16)},
    {"force_record", "force 1 0.5 0.5 0.5"},
    {"too_long", "state 1 1 2 3 1" + std::string(kBridgeRecordMax, ' ')},
};

class BadStateRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BadStateRecord, IsRejected)
{
    // The outputs start at values a parser would not leave by chance. The test checks only the
    // returned false, not whether the outputs were left untouched.
    const std::string &r = GetParam().record;
    std::uint64_t seq = 99;
    Vec3 p{7, 7, 7};
    bool button = true;
    EXPECT_FALSE(parseBridgeState(r.data(), r.size(), seq, p, button));
    Vec3 f;
    // A starts-with test. "force 1 0.5 0.5 0.5" is a well-formed force record, so it must fail
    // only the state parser. Every other record must fail both parsers.
    if (GetParam().record.rfind("force", 0) != 0) {
        EXPECT_FALSE(parseBridgeForce(r.data(), r.size(), seq, f));
    }
}

// The lambda names each instance after its case, so a failure reads as Table/ClaimSocketPath-style
// names like Table/BadStateRecord.nan.
INSTANTIATE_TEST_SUITE_P(Table, BadStateRecord, ::testing::ValuesIn(kBadStates),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BridgeRecords, WhatIsFormattedParsesBackExactlyOnce)
{
    // One byte more than kBridgeRecordMax. The too_long case shows that a record longer than
    // kBridgeRecordMax is rejected.
    char buf[kBridgeRecordMax + 1];
    // 123456789012 does not fit in 32 bits, so a narrowed sequence number would not parse back
    // equal. 1e5 stays under the 1e6 bound that beyond_1e6 (3e7) breaks.
    const int n = formatBridgeState(buf, sizeof buf, 123456789012ull, {1.5, -2.25, 1e5}, true);
    ASSERT_GT(n, 0);
    std::uint64_t seq = 0;
    Vec3 p;
    bool button = false;
    ASSERT_TRUE(parseBridgeState(buf, std::size_t(n), seq, p, button));
    EXPECT_EQ(seq, 123456789012ull);
    EXPECT_DOUBLE_EQ(p.y, -2.25);
    EXPECT_TRUE(button);
    // Not NUL-terminated: only `len` bytes are read.
    const std::string force = "force 3 0.5 -1 2\n";
    Vec3 f;
    EXPECT_TRUE(parseBridgeForce(force.data(), force.size(), seq, f));
    EXPECT_DOUBLE_EQ(f.z, 2.0);
    // Dropping 4 of the 17 bytes leaves a dangling minus sign. The parser must fail here rather
    // than read on to the string's NUL and find "-1 2".
    EXPECT_FALSE(parseBridgeForce(force.data(), force.size() - 4, seq, f)); // "force 3 0.5 -"
}

// A listening socket standing in for a driver, in this process.
struct FakeDriver {
    // The pid keeps concurrent test processes on different paths. Unlinking first clears a file
    // left by a crashed run, which would otherwise make bind fail.
    FakeDriver()
    {
        path = ::testing::TempDir() + "vox-bridge-" + std::to_string(::getpid()) + ".sock";
        ::unlink(path.c_str());
        listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
    }
    ~FakeDriver()
    {
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
        ::unlink(path.c_str());
    }
    // The accepted socket is non-blocking, so send returns false once the socket queue is full
    // instead of hanging. The flood test counts on this.
    void accept() { peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }
    bool send(const std::string &record)
    {
        // Success only when the whole record went out as one packet. MSG_NOSIGNAL keeps a closed
        // device end from raising SIGPIPE in the test.
        return ::send(peer, record.data(), record.size(), MSG_NOSIGNAL) == ssize_t(record.size());
    }
    std::string path;
    int listener = -1;
    int peer = -1;
};

TEST(BridgeDevice, BadRecordsAreCountedAndNeverTakenAsTheStylus)
{
    FakeDriver driver;
    std::ostringstream errors;
    BridgeHapticDevice device(driver.path, errors);
    ASSERT_TRUE(device.connected()) << errors.str();
    driver.accept();
    ASSERT_GE(driver.peer, 0);

    // Skipping the empty record leaves 17 bad records, which is the size(kBadStates) - 1 that
    // rejectedRecords must reach.
    for (const RecordCase &c : kBadStates)
        if (!c.record.empty()) { // an empty record reads like a closed socket
            ASSERT_TRUE(driver.send(c.record)) << c.name;
        }
    StylusSample sample;
    sample.position_mm = {1, 1, 1};
    std::uint64_t rejected = 0;
    // One tick takes up to 64 records, so all 17 are gone after the first read. The later ticks
    // find nothing and must still return false.
    for (int tick = 0; tick < 4; ++tick)
        EXPECT_FALSE(device.read(sample)) << "tick " << tick;
    rejected = device.rejectedRecords();
    EXPECT_EQ(rejected, std::size(kBadStates) - 1);
    // The sample keeps the value it had before the reads: no bad record wrote to it.
    EXPECT_EQ(sample.position_mm.x, 1.0);

    // A good record after the bad ones is still taken, so rejecting records does not drop the
    // connection.
    ASSERT_TRUE(driver.send("state 5 10 20 30 1"));
    ASSERT_TRUE(device.read(sample));
    EXPECT_EQ(sample.position_mm.y, 20.0);
    EXPECT_TRUE(sample.button);
}

TEST(BridgeDevice, AFloodingDriverCannotHoldATick)
{
    FakeDriver driver;
    std::ostringstream errors;
    BridgeHapticDevice device(driver.path, errors);
    driver.accept();
    ASSERT_GE(driver.peer, 0);
    // Record i puts the stylus at x = i, so the sample shows how far a read got.
    int sent = 0;
    // Sends until the non-blocking socket refuses a record, or until the 100000 cap is reached.
    while (sent < 100000 &&
           driver.send("state " + std::to_string(sent) + " " + std::to_string(sent) + " 2 3 0"))
        ++sent;
    // At least 128 queued records are needed, so that both ticks below read a full batch of 64.
    ASSERT_GT(sent, 2 * 64) << "the socket queue took too few records to flood";
    StylusSample sample;
    EXPECT_TRUE(device.read(sample));
    // The first tick takes records 0 to 63 and keeps the last one, so x = 63. The second tick
    // takes 64 to 127, giving x = 127.
    EXPECT_EQ(sample.position_mm.x, 63.0) << "one tick reads at most 64 records";
    EXPECT_TRUE(device.read(sample)); // the rest waits for later ticks
    EXPECT_EQ(sample.position_mm.x, 127.0);
    EXPECT_TRUE(device.connected());
}

TEST(BridgeDevice, ADriverThatGoesAwayDisconnectsAndForcesGoNowhere)
{
    FakeDriver driver;
    std::ostringstream errors;
    BridgeHapticDevice device(driver.path, errors);
    driver.accept();
    ::close(driver.peer);
    driver.peer = -1;
    StylusSample sample;
    EXPECT_FALSE(device.read(sample));
    EXPECT_FALSE(device.connected());
    // With no socket, writeForce must do nothing and raise no SIGPIPE.
    device.writeForce({1, 2, 3}); // no socket: nothing, no signal
    EXPECT_FALSE(device.read(sample));
}

TEST(BridgeDevice, NoDriverAndAnOverlongPathAreReportedNotFatal)
{
    std::ostringstream errors;
    BridgeHapticDevice nobody(::testing::TempDir() + "nobody-listens.sock", errors);
    EXPECT_NE(errors.str().find("no driver listening"), std::string::npos) << errors.str();
    // 201 characters is more than sun_path in sockaddr_un can hold, so the path is refused before
    // any connect.
    BridgeHapticDevice overlong("/" + std::string(200, 'p'), errors);
    EXPECT_NE(errors.str().find("socket path too long"), std::string::npos) << errors.str();
    StylusSample sample;
    // The short-circuit calls nobody.read only while overlong.read is false. Either one returning
    // true fails the expectation.
    for (int i = 0; i < 1000; ++i) // runs through a reconnect attempt
        EXPECT_FALSE(overlong.read(sample) || nobody.read(sample));
}

#ifdef VOXMOLD_HAPTICBRIDGE

// tools/hapticbridge as a child process, its standard output in a file.
struct BridgeProcess {
    BridgeProcess(const std::string &socket, const std::string &script)
    {
        out_path = ::testing::TempDir() + "hapticbridge-" + std::to_string(::getpid()) + ".out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output goes to the file. The report parsed at the end is read from it.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char *argv[] = {VOXMOLD_HAPTICBRIDGE, "--socket",  socket.c_str(), "--script",
                              script.c_str(),       "--seconds", "120",          nullptr};
        EXPECT_EQ(posix_spawn(&pid, VOXMOLD_HAPTICBRIDGE, &actions, nullptr,
                              const_cast<char **>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BridgeProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::remove(out_path.c_str());
    }
    // Waits for the driver to end; its output.
    std::string finish()
    {
        // Polls waitpid every 10 ms for up to 20 s. On timeout the pid is kept, so the destructor
        // kills the child, and the returned message fails the report parse.
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Clock::now() >= deadline)
            return "hapticbridge did not end";
        // Cleared once the child is reaped, so the destructor cannot signal a pid that has been
        // reused.
        pid = -1;
        std::ifstream in(out_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pid_t pid = -1;
    std::string out_path;
};

// The condition is checked at least once, every 2 ms, and the result is true if it held by the
// deadline.
template <class F> bool waitFor(F &&condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(BridgeEndToEnd, StateInForceOutAndASilentDriverGetsZeroForce)
{
    const std::string dir = ::testing::TempDir();
    const std::string socket = dir + "vox-e2e-" + std::to_string(::getpid()) + ".sock";
    const std::string script = dir + "vox-e2e-press.txt";
    const std::string conf = dir + "vox-e2e-haptics.conf";
    // Down from 20 mm above the cube's top face (y = 5) to 3 mm into it.
    std::ofstream(script) << "0 0 20 0 0\n200 0 2 0 1\n";
    // The same file configures both this process's device, checked by getBackendName below, and
    // the spawned driver, which reads it from the environment.
    std::ofstream(conf) << "[bridge e2e]\nbackend = bridge\nsocket = " << socket
                        << "\nforce_ramp_ms = 20\nrealtime_priority = no\n";
    ::setenv("VOXMOLD_HAPTICS_CONF", conf.c_str(), 1);

    BridgeProcess driver(socket, script);
    // The socket file appearing means the driver has bound its path and a connect can succeed.
    ASSERT_TRUE(
        waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
        << "hapticbridge never listened";
    {
        gstScene scene;
        gstSeparator root;
        gstPHANToM phantom("bridge e2e");
        gstCube cube;
        cube.setWidth(10);
        cube.setHeight(10);
        cube.setLength(10);
        scene.setRoot(&root);
        root.addChild(&phantom);
        root.addChild(&cube);
        ASSERT_STREQ(phantom.getBackendName(), "bridge");
        scene.startServoLoop();

        // State in: the tip follows the driver's script down into the cube.
        auto tip_y = [&] {
            gstPoint p;
            phantom.getPosition_WC(p);
            return p.y;
        };
        // (The button goes down with the script's last frame.)
        ASSERT_TRUE(waitFor([&] { return tip_y() < 2.01 && phantom.getStylusSwitch() == 1; },
                            std::chrono::seconds(10)))
            << "tip at y = " << tip_y() << ", button " << phantom.getStylusSwitch();
        // Force out: the spring pushes up, 0.8 N/mm x 3 mm.
        auto force_y = [&] { return phantom.getLastForce().y; };
        // The spring gives 0.8 N/mm × 3 mm = 2.4 N. The 2.3 threshold leaves room for the tip
        // settling just short of y = 2.
        ASSERT_TRUE(waitFor([&] { return force_y() > 2.3; }, std::chrono::seconds(5)))
            << "force " << force_y();

        // The driver stops answering: zero force within the silent limit.
        ASSERT_EQ(::kill(driver.pid, SIGSTOP), 0);
        EXPECT_TRUE(waitFor([&] { return force_y() == 0.0; }, std::chrono::seconds(5)))
            << "force still " << force_y();
        EXPECT_GT(scene.getServoLoopStats().silent_ticks, 0u);
        // Back again: the force returns, ramped up from zero.
        ASSERT_EQ(::kill(driver.pid, SIGCONT), 0);
        EXPECT_TRUE(waitFor([&] { return force_y() > 2.3; }, std::chrono::seconds(5)))
            << "force " << force_y();
        // The loop stops before the cube leaves the scene. Leaving the block destroys the device,
        // and the closed socket makes the driver end and print its report.
        scene.stopServoLoop();
        root.removeChild(&cube);
    } // the device closes its socket: the driver ends and reports
    const std::string report = driver.finish();
    ::unsetenv("VOXMOLD_HAPTICS_CONF");
    std::remove(script.c_str());
    std::remove(conf.c_str());

    unsigned long forces = 0, rejected = 99;
    double max_force = 0;
    // The search starts after the first newline, so only a report line past the first line of
    // output is parsed.
    const auto at = report.find("hapticbridge: ", report.find('\n'));
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "hapticbridge: %lu forces (max %lf N), %lu", &forces,
                          &max_force, &rejected),
              3)
        << report;
    EXPECT_GT(forces, 100u);
    EXPECT_GT(max_force, 2.3);
    EXPECT_LE(max_force, 3.3 + 1e-9);
    // The driver rejected none of the force records the device sent.
    EXPECT_EQ(rejected, 0u);
}

#endif

} // namespace
