// "scene.iv" survives a power cut: its content reaches the disk before it
// takes the old file's name, and the directory is synced after the rename.
// This test program puts its own fsync and rename in front of the C
// library's (they pass every call on) and checks the order of the calls the
// application makes when it writes the scene at exit.
#include "app_fixture.h"

#include <dlfcn.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Filled only while `watching`; the application thread is the only caller
// then.
bool watching = false;
std::vector<std::string> calls;

std::string pathOf(int fd)
{
    char buf[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : "?";
}

} // namespace

extern "C" int fsync(int fd)
{
    using Fn = int (*)(int);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (watching)
        calls.push_back("fsync " + pathOf(fd));
    return next(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    using Fn = int (*)(const char *, const char *);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (watching)
        calls.push_back(std::string("rename ") + from + " " + to);
    return next(from, to);
}

namespace {

TEST_F(AppFixture, TheSceneIsOnTheDiskBeforeItReplacesTheOldOne)
{
    char real[4096];
    ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
    const std::string here = real;
    const std::string suffix = ".tmp." + std::to_string(getpid());
    watching = true;
    closeApp();
    watching = false;
    // scene.iv first, then the printable scene.stl made from it, each on the
    // disk before it replaces the old one.
    const std::vector<std::string> expected = {
        "fsync " + here + "/scene.iv" + suffix,
        "rename scene.iv" + suffix + " scene.iv",
        "fsync " + here,
        "fsync " + here + "/scene.stl" + suffix,
        "rename scene.stl" + suffix + " scene.stl",
        "fsync " + here,
    };
    EXPECT_EQ(calls, expected) << close_err;
    EXPECT_EQ(::access((here + "/scene.iv").c_str(), R_OK), 0);
}

} // namespace
