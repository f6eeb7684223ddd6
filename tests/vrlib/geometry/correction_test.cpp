// The correction table is process-wide, so the cases run in order: first
// without a table, then with tables whose true positions are a known linear
// function of the measured ones (which trilinear interpolation reproduces
// exactly), then with damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zozo_ogl.h"

namespace {

std::string temp_file(const std::string &text)
{
    char name[] = "/tmp/zozo_correction_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

// Grid 0..2 (x), 0..1 (y), 0..3 (z), spacing 1; true = 2*measured + (1, 2, 3).
std::string linear_table(int records_to_write = -1, bool extra_outside = false)
{
    std::ostringstream out;
    out << "1.0\n0 2\n0 1\n0 3\n";
    if (extra_outside) // they take the places of the last two grid points
        out << "-50 0 0 9 9 9\n99 99 99 9 9 9\n";
    int written = 0;
    for (int i = 0; i <= 2; i++)
        for (int j = 0; j <= 1; j++)
            for (int k = 0; k <= 3; k++) {
                if (records_to_write >= 0 && written == records_to_write)
                    return out.str();
                out << i << " " << j << " " << k << " " << 2 * i + 1 << " " << 2 * j + 2 << " "
                    << 2 * k + 3 << "\n";
                written++;
            }
    return out.str();
}

ZOZO_SENSOR_ST sensor_at(float x, float y, float z)
{
    ZOZO_SENSOR_ST s{};
    s.x = x, s.y = y, s.z = z;
    s.calibrated = 7;
    return s;
}

TEST(CorrectionTable, WithoutATableNothingIsCorrected)
{
    ZOZO_SENSOR_ST s = sensor_at(1, 0.5f, 1);
    ZOZOPositionCorrect(&s);
    EXPECT_EQ(s.calibrated, 0);
    EXPECT_EQ(s.x, 1);

    testing::internal::CaptureStderr();
    ZOZOInitCorrectionTable(nullptr);
    ZOZOInitCorrectionTable("/nonexistent/zozo/table");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VURE ERROR (ZOZOInitCorrectionTable): CalibrationFile was not specified in "
                       "configuration\n"),
              std::string::npos);
    EXPECT_NE(err.find("VURE ERROR (init_correction_table): Can't open /nonexistent/zozo/table!\n"),
              std::string::npos);
    ZOZOPositionCorrect(&s);
    EXPECT_EQ(s.calibrated, 0);
}

TEST(CorrectionTable, InterpolatesALinearTableExactlyAndLeavesOutsidePointsAlone)
{
    std::string file = temp_file(linear_table());
    ZOZOInitCorrectionTable(file.c_str());
    struct Case {
        float in[3];
        bool inside;
    } cases[] = {
        {{1, 0.5f, 1}, true},
        {{0.25f, 0.75f, 2.5f}, true},
        {{0, 0, 0}, true},
        {{2, 1, 3}, true}, // the maximum corner: upper neighbour is itself
        {{1.999f, 0.999f, 2.999f}, true},
        {{2.001f, 0.5f, 1}, false},
        {{1, -0.001f, 1}, false},
        {{1, 0.5f, 3.5f}, false},
    };
    for (const Case &c : cases) {
        ZOZO_SENSOR_ST s = sensor_at(c.in[0], c.in[1], c.in[2]);
        ZOZOPositionCorrect(&s);
        if (c.inside) {
            EXPECT_EQ(s.calibrated, 1);
            EXPECT_NEAR(s.x, 2 * c.in[0] + 1, 1e-4);
            EXPECT_NEAR(s.y, 2 * c.in[1] + 2, 1e-4);
            EXPECT_NEAR(s.z, 2 * c.in[2] + 3, 1e-4);
        } else {
            EXPECT_EQ(s.calibrated, 0);
            EXPECT_EQ(s.x, c.in[0]);
            EXPECT_EQ(s.y, c.in[1]);
            EXPECT_EQ(s.z, c.in[2]);
        }
    }
    std::remove(file.c_str());
}

TEST(CorrectionTable, DamagedFilesNeverWriteOutsideTheTables)
{
    struct Case {
        const char *name;
        std::string text;
        bool loads;
    } cases[] = {
        {"short", linear_table(5), true},
        {"points outside the grid", linear_table(-1, true), true},
        {"letters in the header", "1.0\n0 abc\n", false},
        {"zero spacing", "0\n0 2\n0 1\n0 3\n", false},
        {"negative spacing", "-1\n0 2\n0 1\n0 3\n", false},
        {"maximum below minimum", "1\n5 2\n0 1\n0 3\n", false},
        {"grid too large to allocate", "0.000001\n0 1000\n0 1000\n0 1000\n", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        std::string file = temp_file(c.text);
        testing::internal::CaptureStderr();
        ZOZOInitCorrectionTable(file.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        if (!c.loads)
            EXPECT_NE(err.find("VURE ERROR (init_correction_table)"), std::string::npos) << c.name;
        else
            EXPECT_NE(err.find("VURE WARNING (init_correction_table)"), std::string::npos)
                << c.name;
        ZOZO_SENSOR_ST s = sensor_at(1, 0.5f, 1);
        ZOZOPositionCorrect(&s); // whatever table is current, the lookup stays inside it
        std::remove(file.c_str());
    }
    // The short file's table: the first five points were read, the rest are 0.
    std::string file = temp_file(linear_table(5));
    ZOZOInitCorrectionTable(file.c_str());
    ZOZO_SENSOR_ST s = sensor_at(0, 0, 1);
    ZOZOPositionCorrect(&s);
    EXPECT_EQ(s.calibrated, 1);
    EXPECT_NEAR(s.z, 5, 1e-5);
    s = sensor_at(2, 1, 3);
    ZOZOPositionCorrect(&s);
    EXPECT_EQ(s.x, 0);
    std::remove(file.c_str());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // their allocators cannot run under an address-space limit
#else
constexpr bool kSanitized = false;
#endif

// Bytes of address space this process uses now.
size_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The largest grid a file may describe has 2^24 points, 64 MiB per table.
// Without the memory for it the load is abandoned with the allocation
// message of the table that failed; it once threw bad_alloc through the C
// interface and ended the program. Runs in a child process whose address
// space leaves room for the first table only.
TEST(CorrectionTable, ATableThatDoesNotFitInMemoryIsReportedAndAbandoned)
{
    if (kSanitized)
        GTEST_SKIP() << "needs an address-space limit, which sanitizer allocators do not take";
    std::string file = temp_file("1.0\n0 255\n0 255\n0 255\n0 0 0 1 1 1\n");
    std::string err_file = temp_file("");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        FILE *err = freopen(err_file.c_str(), "w", stderr);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = address_space_in_use() + (100u << 20);
        if (!err || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        ZOZOInitCorrectionTable(file.c_str());
        ZOZO_SENSOR_ST s = sensor_at(0.5f, 0.5f, 0.5f);
        ZOZOPositionCorrect(&s); // whatever table was there before, and nothing half-loaded
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(err_file);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(file.c_str());
    unlink(err_file.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err, "VURE ERROR (init_correction_table): calloc of table_y[i][j] failed\n");
}

} // namespace
