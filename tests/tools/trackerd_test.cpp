// The tracker daemon stand-in as another user of the machine meets it: its
// segments can be read by anyone but written only by its own user, and it
// never takes a key away from a daemon that still runs, while a key left
// behind by one that died is taken over.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tracking/daemon_layout.h"

using zozotest::ChildOptions;
using zozotest::ChildResult;
using zozotest::runChild;
using zozotest::TempDir;

namespace {

const char *tool() { return getenv("TRACKERD"); }

// Keys of this test process's own, so parallel tests never share one.
int test_key(int n) { return 0x7e000000 + (getpid() & 0xffff) * 8 + n; }

// A daemon started in the background, its standard error in a file; ended
// by its pid with SIGTERM (it removes its segments then), killed after 10 s.
class Daemon {
  public:
    Daemon(int key, const TempDir &dir, const std::string &name) : log_(dir.file(name))
    {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::string k = std::to_string(key), c = std::to_string(key + 1);
            execl(tool(), tool(), "-k", k.c_str(), "-c", c.c_str(), "-r", "200",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Daemon() { stop(); }
    // Waits up to 10 s for its start-up line.
    bool publishing() const
    {
        for (int i = 0; i < 1000; i++) {
            if (log().find("trackerd: publishing") != std::string::npos)
                return true;
            if (!running())
                return false;
            usleep(10000);
        }
        return false;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string log() const
    {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 1000 && waitpid(pid_, nullptr, WNOHANG) == 0; i++)
            usleep(10000);
        if (kill(pid_, SIGKILL) == 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
};

struct shmid_ds stat_of(int key)
{
    struct shmid_ds info {};
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_STAT, &info);
    return info;
}

// The time stamp of the first published sensor, read through a read-only
// mapping as the runtime reads it.
uint32_t head_stamp_usec(int key)
{
    int id = shmget(key, 0, 0);
    if (id < 0)
        return 0;
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1))
        return 0;
    auto *h = static_cast<const ZOZODaemonTrackerHeader *>(p);
    ZOZO_SENSOR_ST s{};
    memcpy(&s, static_cast<const char *>(p) + h->sensorOffset, sizeof s);
    shmdt(p);
    return s.timestamp.sec * 1000000u + s.timestamp.usec;
}

TEST(Trackerd, SegmentsAreWritableByTheirOwnerOnly)
{
    ASSERT_NE(tool(), nullptr);
    TempDir dir;
    Daemon daemon(test_key(0), dir, "daemon.log");
    ASSERT_TRUE(daemon.publishing()) << daemon.log();
    for (int key : {test_key(0), test_key(1)}) {
        struct shmid_ds info = stat_of(key);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0644u) << "key " << key;
        EXPECT_EQ(info.shm_perm.uid, getuid());
    }
    daemon.stop();
    EXPECT_LT(shmget(test_key(0), 0, 0), 0) << "removed when the daemon ends";
    EXPECT_LT(shmget(test_key(1), 0, 0), 0);
}

TEST(Trackerd, ASecondDaemonLeavesALiveDaemonsSegmentsAlone)
{
    ASSERT_NE(tool(), nullptr);
    TempDir dir;
    Daemon first(test_key(2), dir, "first.log");
    ASSERT_TRUE(first.publishing()) << first.log();
    int tracker_id = shmget(test_key(2), 0, 0), controller_id = shmget(test_key(3), 0, 0);

    ChildOptions o;
    o.timeout_s = 30;
    ChildResult second =
        runChild({tool(), "-k", std::to_string(test_key(2)), "-c", std::to_string(test_key(3))}, o);
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("key " + std::to_string(test_key(2)) + " is in use by process " +
                              std::to_string(first.pid())),
              std::string::npos)
        << second.err;

    EXPECT_EQ(shmget(test_key(2), 0, 0), tracker_id) << "the first daemon's segment is kept";
    EXPECT_EQ(shmget(test_key(3), 0, 0), controller_id);
    EXPECT_TRUE(first.running());
    // And the first one goes on publishing into it.
    uint32_t before = head_stamp_usec(test_key(2));
    bool advanced = false;
    for (int i = 0; i < 500 && !advanced; i++) {
        usleep(10000);
        advanced = head_stamp_usec(test_key(2)) != before;
    }
    EXPECT_TRUE(advanced);
}

TEST(Trackerd, AKeyLeftBehindByADeadDaemonIsTakenOver)
{
    ASSERT_NE(tool(), nullptr);
    // A process that creates a segment at the key and dies without removing it.
    const int key = test_key(4);
    pid_t gone = fork();
    if (gone == 0) {
        int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0644);
        _exit(id >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int stale = shmget(key, 0, 0);
    ASSERT_GE(stale, 0);

    TempDir dir;
    Daemon daemon(key, dir, "daemon.log");
    EXPECT_TRUE(daemon.publishing()) << daemon.log();
    EXPECT_NE(daemon.log().find("left behind by process " + std::to_string(gone)),
              std::string::npos)
        << daemon.log();
    int now = shmget(key, 0, 0);
    EXPECT_GE(now, 0);
    EXPECT_NE(now, stale);
    daemon.stop();
    int left = shmget(key, 0, 0);
    if (left >= 0)
        shmctl(left, IPC_RMID, nullptr);
    EXPECT_LT(left, 0);
}

} // namespace
