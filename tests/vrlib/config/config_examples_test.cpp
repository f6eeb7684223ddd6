// Every example configuration shipped in etc/ configures with the drivers
// the runtime has: no tracker or controller kind is answered "unsupported".
// Examples that read the tracker daemon get one (the trackerd stand-in, on
// keys of this test's own).
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using zozotest::ChildOptions;
using zozotest::ChildResult;
using zozotest::runChild;
using zozotest::TempDir;

namespace {

// Lists every file in $ZOZO_SOURCE_DIR/etc whose name ends in ".config" after at least one other
// character. A directory that can't be opened gives an empty list, which the test's size check
// reports.
std::vector<std::string> examples()
{
    std::string dir = std::string(getenv("ZOZO_SOURCE_DIR")) + "/etc";
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".config") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

// The daemon stand-in, ended by its pid (SIGTERM: it removes its segments).
class Daemon {
  public:
    explicit Daemon(int key) : key_(key)
    {
        const char *tool = getenv("TRACKERD");
        pid_ = fork();
        if (pid_ == 0) {
            std::string k = std::to_string(key), c = std::to_string(key + 1);
            // The -n 2 and -b 3 here are what the test expects back as sensors=2 buttons=3.
            execl(tool, tool, "-k", k.c_str(), "-c", c.c_str(), "-n", "2", "-b", "3", "-v", "2",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Waits up to 500 × 10 ms for the segment at key + 1, then goes on either way. up() checks
        // both keys.
        for (int i = 0; i < 500 && shmget(key + 1, 0, 0) < 0; i++)
            usleep(10000);
    }
    ~Daemon()
    {
        // Waits with no time limit for the daemon to end.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool up() const { return shmget(key_, 0, 0) >= 0 && shmget(key_ + 1, 0, 0) >= 0; }

  private:
    int key_;
    pid_t pid_;
};

TEST(ConfigExamples, EveryShippedExampleConfiguresWithoutAnUnsupportedDriver)
{
    ASSERT_NE(getenv("TRACKERD"), nullptr);
    std::vector<std::string> files = examples();
    ASSERT_GE(files.size(), 4u) << "the examples of etc/";
    // Four keys per process id: a pid whose low 16 bits are 100 gets 0x7d000000 + 400, and the
    // daemon uses that key and the next one.
    const int key = 0x7d000000 + (getpid() & 0xffff) * 4;
    Daemon daemon(key);
    ASSERT_TRUE(daemon.up());
    for (const std::string &file : files) {
        // A fresh home for each example, so no file from one example reaches the next.
        TempDir home;
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(system(("mkdir -p " + home.path() + "/etc").c_str()), 0);
        home.write("etc/zozo.config", text);
        ChildOptions o;
        o.env["HOME"] = home.path();
        o.env["ZOZO_HOME"] = home.path();
        // Points the child's daemon tracker and controller at this test's daemon.
        o.env["ZOZO_TEST_DEFAULTS"] = "trackerdaemonkey " + std::to_string(key) +
                                      ";controllerdaemonkey " + std::to_string(key + 1);
        o.env.erase("ZOZODEBUGCONFIG");
        o.cwd = home.path();
        ChildResult r = runChild({std::string(getenv("CONFIG_EXAMPLE_CHILD"))}, o);
        SCOPED_TRACE(file + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err);
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find("configured tracker="), std::string::npos);
        // "nsupported" matches both "Unsupported" and "unsupported".
        EXPECT_EQ(r.err.find("nsupported"), std::string::npos);
        EXPECT_NE(
            r.err.find("VURE: Reading configuration file " + home.path() + "/etc/zozo.config"),
            std::string::npos);
        // Only examples that name the daemon tracker get their counts checked.
        if (text.find("trackertype daemon") != std::string::npos) {
            EXPECT_NE(r.out.find("sensors=2 buttons=3"), std::string::npos)
                << "the daemon's sensors and buttons";
        }
    }
}

} // namespace
