// The scattered replay played pass by pass, without the runtime: for each of
// its cells in turn the stylus is put there, the button held for more than
// one carving period of the update loop, then released where it stands; at
// the end the stylus parks beside the block and the pointer follows it.
// "scene.iv" must then be byte for byte the file recorded from the same
// sequence before the block got its derived drawing (scatter100.iv.gz).
//
// VOXMOLD_RECORD_SCENE=<file> keeps the written scene.iv (to record it).
#include "app_fixture.h"

#include "SceneLock.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCells = 100;

std::string source(const std::string &path)
{
    const char *root = std::getenv("ZOZO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + path;
}

// Output of a command (the replay's cells from scatter_path.py).
std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int noKeys(ZOZODevice) { return 0; }

TEST_F(AppFixture, ScatteredReplayWritesTheRecordedScene)
{
    std::istringstream cells(run("python3 '" + source("tests/app/scatter_path.py") + "' cells " +
                                 std::to_string(kCells)));
    app->m_keyDown = noKeys;
    ::testing::internal::CaptureStderr();
    int n = 0;
    for (int x, y, z; cells >> x >> y >> z; ++n) {
        // Where the update loop cuts the stylus position to (x, y, z).
        auto at = [](int v) { return v >= 0 ? v + 0.5 : v - 0.5; };
        moveStylus(at(x), at(y), at(z), true);
        for (int pass = 0; pass < 120; ++pass)
            app->update();
        moveStylus(at(x), at(y), at(z), false);
        for (int pass = 0; pass < 10; ++pass)
            app->update();
    }
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(n, kCells);
    moveStylus(40, 0, 60, false);
    {
        SceneLock lock;
        app->m_hapScene->updateEvents();
        app->m_hapScene->updateGraphics();
    }
    closeApp();
    const std::string written = slurp(dir + "/scene.iv");
    if (const char *record = std::getenv("VOXMOLD_RECORD_SCENE"))
        std::ofstream(record, std::ios::binary) << written;
    const std::string recorded =
        run("gzip -dc '" + source("tests/app/scatter100.iv.gz") + "' 2>/dev/null");
    ASSERT_FALSE(recorded.empty()) << "no recorded scene";
    EXPECT_TRUE(written == recorded)
        << "scene.iv (" << written.size() << " bytes) differs from the recorded one ("
        << recorded.size() << " bytes)";
}

} // namespace
