// What a user sees: a unit grid on the front wall, drawn by the runtime
// through the wall projection with the head at known places, read back
// from the screen and measured against an independent ray-plane
// computation; the simulator's three view modes against small golden
// images; a viewport mask; and the frame-rate ring.
//
// Set ZOZO_UPDATE_GOLDEN=1 to rewrite the golden images from this run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

std::string child_path()
{
    return std::string(getenv("ZOZO_BINARY_DIR")) + "/tests/vrlib/core/display_child";
}
std::string golden_dir()
{
    return std::string(getenv("ZOZO_SOURCE_DIR")) + "/tests/vrlib/core/golden";
}

// The test servers are 1280x1024; windows sit at the bottom-left corner.
constexpr int kScreenHeight = 1024;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int col, int row) const
    {
        return &rgb[3 * (static_cast<size_t>(row) * width + col)];
    }
};

bool read_ppm(const std::string &path, Image *image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image->width >> image->height >> maxval) || magic != "P6" || maxval != 255)
        return false;
    in.get(); // the one whitespace byte before the pixels
    image->rgb.resize(3 * static_cast<size_t>(image->width) * image->height);
    in.read(reinterpret_cast<char *>(image->rgb.data()),
            static_cast<std::streamsize>(image->rgb.size()));
    return static_cast<size_t>(in.gcount()) == image->rgb.size();
}

bool write_ppm(const std::string &path, const Image &image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
    return static_cast<bool>(out);
}

// Colours of the grid scene (see display_child.cpp), roughly.
bool is_black(const unsigned char *p) { return p[0] < 16 && p[1] < 16 && p[2] < 16; }
bool is_white(const unsigned char *p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool is_grey(const unsigned char *p)
{
    return p[0] > 40 && p[0] < 100 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
}
bool is_red(const unsigned char *p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

struct Shot {
    zozotest::ChildResult result;
    Image image;
    float eye[3] = {0, 0, 0};
    bool ok = false;
};

// Runs the runtime with `lines` and a window of width x height at the
// screen's bottom-left corner, and reads back what that window shows.
Shot take_shot(const std::string &lines, int width, int height, int sim_mode = -1)
{
    zozotest::TempDir home;
    std::string path = home.path() + "/shot.ppm";
    zozotest::ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["ZOZO_TEST_DEFAULTS"] = lines;
    o.env["ZOZO_TEST_SHOT"] = path + " 0 " + std::to_string(kScreenHeight - height) + " " +
                              std::to_string(width) + " " + std::to_string(height);
    if (sim_mode >= 0)
        o.env["ZOZO_TEST_SIM_MODE"] = std::to_string(sim_mode);
    o.cwd = home.path();
    o.timeout_s = 90;
    Shot shot;
    shot.result = zozotest::runChild({child_path(), "shot"}, o);
    std::istringstream out(shot.result.out);
    for (std::string word; out >> word;)
        if (word == "eye")
            out >> shot.eye[0] >> shot.eye[1] >> shot.eye[2];
    shot.ok = !shot.result.timed_out && shot.result.exit_code == 0 &&
              shot.result.out.find("shot 1") != std::string::npos && read_ppm(path, &shot.image) &&
              shot.image.width == width && shot.image.height == height;
    return shot;
}

const char *kCommon = "units feet;displaymode mono;stereobuffer false;";
constexpr int kSide = 300; // window pixels; the wall is 10 feet: 30 pixels a foot

std::string front_wall_lines(const float head[3])
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "%swalls front;walleyes front left;walldisplay front - window %dx%d+0+0;"
                  "trackertype none;controllertype none;interoculardistance 0;"
                  "defaulttrackerposition %g %g %g",
                  kCommon, kSide, kSide, head[0], head[1], head[2]);
    return text;
}

// Where a room point lands on the front wall (z = -5) seen from `eye`, in
// screenshot pixels (top-left origin): the eye-to-point ray meets the wall's
// plane, and the wall spans the window.
void expected_pixel(const float eye[3], const float point[3], double *col, double *row)
{
    double t = (-5.0 - eye[2]) / (point[2] - eye[2]);
    double x = eye[0] + t * (point[0] - eye[0]);
    double y = eye[1] + t * (point[1] - eye[1]);
    *col = (x + 5.0) / 10.0 * kSide;
    *row = kSide - y / 10.0 * kSide;
}

TEST(WallImage, GridFillsTheWindowAndTheMarkerLandsWhereTheRayMeetsTheWall)
{
    const float heads[][3] = {
        {0, 5, 0},  // centred: a symmetric frustum
        {2, 3, 2},  // right, low and back: the marker lands high on the wall
        {-3, 8, 3}, // left and high: the marker lands low and right
    };
    for (const auto &head : heads) {
        SCOPED_TRACE(testing::Message() << "head " << head[0] << "," << head[1] << "," << head[2]);
        Shot shot = take_shot(front_wall_lines(head), kSide, kSide);
        ASSERT_TRUE(shot.ok) << shot.result.out << shot.result.err;
        const Image &im = shot.image;
        for (int i = 0; i < 3; i++)
            ASSERT_NEAR(shot.eye[i], head[i], 1e-4) << "the eye is the configured head";

        // The wall's corners are the window's corners: no black margin, and
        // every foot line exactly where the wall's own coordinates put it.
        for (int col : {0, 1, kSide - 2, kSide - 1})
            for (int row : {0, 1, kSide - 2, kSide - 1})
                EXPECT_FALSE(is_black(im.at(col, row))) << "corner pixel " << col << "," << row;
        auto white_near = [&](int col, int row, bool vertical) {
            for (int d = -1; d <= 1; d++)
                if (is_white(vertical ? im.at(col + d, row) : im.at(col, row + d)))
                    return true;
            return false;
        };
        for (int foot = 1; foot <= 9; foot++) {
            int line = foot * kSide / 10;
            for (int across : {45, 105, 255}) { // half-foot rows/columns
                // Where the marker hides the grid there is nothing to see.
                auto hidden = [&](int col, int row) {
                    for (int d = -2; d <= 2; d++)
                        if (is_red(im.at(std::min(kSide - 1, std::max(0, col + d)), row)) ||
                            is_red(im.at(col, std::min(kSide - 1, std::max(0, row + d)))))
                            return true;
                    return false;
                };
                if (!hidden(line, across)) {
                    EXPECT_TRUE(white_near(line, across, true))
                        << "vertical line " << foot << " at row " << across;
                }
                if (!hidden(across, line)) {
                    EXPECT_TRUE(white_near(across, line, false))
                        << "horizontal line " << foot << " at col " << across;
                }
                if (!hidden(line + kSide / 20, across)) {
                    EXPECT_TRUE(is_grey(im.at(line + kSide / 20, across)))
                        << "between lines " << foot;
                }
            }
        }

        // The marker: centroid and size of the red area against the ray
        // through its centre and its edges.
        double sum_col = 0, sum_row = 0, count = 0;
        for (int row = 0; row < kSide; row++)
            for (int col = 0; col < kSide; col++)
                if (is_red(im.at(col, row)))
                    sum_col += col + 0.5, sum_row += row + 0.5, count++;
        ASSERT_GT(count, 0) << "marker not on screen";
        const float centre[3] = {1, 6, -2}, edge[3] = {1.25f, 6, -2};
        double col = 0, row = 0, edge_col = 0, edge_row = 0;
        expected_pixel(head, centre, &col, &row);
        expected_pixel(head, edge, &edge_col, &edge_row);
        EXPECT_NEAR(sum_col / count, col, 1.0);
        EXPECT_NEAR(sum_row / count, row, 1.0);
        double side = 2 * (edge_col - col);
        EXPECT_NEAR(std::sqrt(count), side, 1.5) << "marker side in pixels";
    }
}

TEST(WallImage, ViewportMaskWithTheLeftHalfPolygonBlacksOutTheLeftHalf)
{
    zozotest::TempDir dir;
    std::string mask = dir.path() + "/left-half.mask";
    std::ofstream(mask) << "1\n4\n0,0 0.5,0 0.5,1 0,1\n";
    const float head[3] = {0, 5, 0};
    Shot shot =
        take_shot(front_wall_lines(head) + ";viewportmask front left " + mask, kSide, kSide);
    ASSERT_TRUE(shot.ok) << shot.result.out << shot.result.err;
    int lit_left = 0, dark_right = 0;
    for (int row = 0; row < kSide; row++)
        for (int col = 0; col < kSide; col++) {
            bool black = is_black(shot.image.at(col, row));
            if (col < kSide / 2 - 1 && !black)
                lit_left++;
            if (col > kSide / 2 && black)
                dark_right++;
        }
    EXPECT_EQ(lit_left, 0);
    EXPECT_EQ(dark_right, 0);
}

// Pixels differing by more than kChannelSlack in some channel; at most
// kMismatchShare of them may, so that rasterisation details of another
// Mesa version do not fail the test while a moved or missing object does.
constexpr int kChannelSlack = 48;
constexpr double kMismatchShare = 0.01;

TEST(SimulatorImage, EachViewModeMatchesItsGoldenImage)
{
    const int width = 160, height = 120;
    bool update = getenv("ZOZO_UPDATE_GOLDEN") && std::string(getenv("ZOZO_UPDATE_GOLDEN")) == "1";
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "view mode " << mode);
        Shot shot = take_shot(std::string(kCommon) +
                                  "walls simulator;walldisplay simulator - window 160x120+0+0",
                              width, height, mode);
        ASSERT_TRUE(shot.ok) << shot.result.out << shot.result.err;
        std::string golden_path = golden_dir() + "/sim_mode" + std::to_string(mode) + ".ppm";
        if (update) {
            ASSERT_TRUE(write_ppm(golden_path, shot.image)) << golden_path;
            continue;
        }
        Image golden;
        ASSERT_TRUE(read_ppm(golden_path, &golden)) << golden_path;
        ASSERT_EQ(golden.width, width);
        ASSERT_EQ(golden.height, height);
        int mismatched = 0, lit = 0;
        for (size_t i = 0; i < golden.rgb.size(); i += 3) {
            int worst = 0;
            for (size_t c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(golden.rgb[i + c] - shot.image.rgb[i + c]));
            mismatched += worst > kChannelSlack;
            lit += !is_black(&shot.image.rgb[i]);
        }
        EXPECT_GT(lit, width * height / 200) << "the view shows something";
        EXPECT_LE(mismatched, kMismatchShare * width * height)
            << mismatched << " pixels differ; with ZOZO_UPDATE_GOLDEN=1 the goldens are rewritten";
    }
}

TEST(FrameRate, FillsAgainstZeroThenReadsMinus9999OnEqualOrEarlierStamps)
{
    zozotest::TempDir home;
    zozotest::ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["ZOZO_TEST_DEFAULTS"] = kCommon;
    o.cwd = home.path();
    o.timeout_s = 60;
    auto r = zozotest::runChild({child_path(), "framerate"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream out(r.out);
    std::string word;
    int filled = 0;
    while (out >> word) {
        double rate = 0;
        if (word == "filling") {
            int k = 0;
            out >> k >> rate;
            EXPECT_NEAR(rate, 15.0 / (0.1 * k), 1e-3 * rate) << "frame " << k;
            filled++;
        } else if (word == "full") {
            out >> rate;
            EXPECT_NEAR(rate, 10.0, 1e-3); // 15 frames in 1.5 s
        } else if (word == "equal" || word == "earlier") {
            out >> rate;
            EXPECT_EQ(rate, -9999.0) << word;
        }
    }
    EXPECT_EQ(filled, 15) << r.out;
}

} // namespace
