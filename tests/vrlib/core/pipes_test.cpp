// Channels per wall and eye, pipe numbering, viewport masks, the stereo flag
// and the queries that read pipes and channels.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config_test_util.h"
#include "core/display_loop.h"
#include "core/pipes.h"
#include "core/runtime.h"

namespace {

// A runtime record with just what the pipe code reads: the configuration
// and the display state.
class Pipes : public ConfigRecordTest {
  protected:
    // calloc zero-fills the runtime record, so the display data starts with no pipes and every
    // per-thread pipe and channel slot starts null until a test fills one in.
    void SetUp() override
    {
        ConfigRecordTest::SetUp();
        zozo_ = static_cast<ZOZO_ST *>(calloc(1, sizeof(ZOZO_ST)));
        zozo_->config = &config_;
        zozo_->disp = static_cast<_ZOZOdispdata *>(calloc(1, sizeof(_ZOZOdispdata)));
        // These tables hold one pointer per thread slot, and ZOZOUniqueIndex() indexes them. The
        // queries test writes its own slot here to stand in for a display thread attached to a
        // pipe.
        zozo_->pipe = static_cast<_ZOZOpipedata **>(calloc(ZOZO_MAX_THREADS, sizeof(void *)));
        zozo_->channel = static_cast<_ZOZOchannel **>(calloc(ZOZO_MAX_THREADS, sizeof(void *)));
        // The free query functions such as ZOZONumPipes take no record argument; they find this
        // runtime through the global ZOZOptr.
        ZOZOptr = zozo_;
    }

    // Teardown runs in reverse order of setup. The PipeQueries test below runs without this
    // fixture and asserts that ZOZOptr is null, so it depends on the pointer being cleared here.
    void TearDown() override
    {
        _ZOZOdispdata *disp = zozo_->disp;
        // The pipes are released through disp before disp itself is freed, because ZOZOFreePipes
        // reads disp's pipe array.
        ZOZOFreePipes(disp);
        free(disp);
        free(zozo_->pipe);
        free(zozo_->channel);
        free(zozo_);
        ZOZOptr = nullptr;
        ConfigRecordTest::TearDown();
    }

    using ChannelList = std::vector<std::pair<ZOZO_WALL_ID, ZOZOID>>;

    // Returns the (wall, eye) pair of each channel of pipe p, in channel order. It also checks
    // that every channel points back at the pipe that holds it.
    ChannelList PipeChannels(int p) const
    {
        ChannelList list;
        const _ZOZOpipedata &pipe = zozo_->disp->pipes[p];
        for (int c = 0; c < pipe.numChannels; ++c) {
            list.emplace_back(pipe.channels[c].wall, pipe.channels[c].eye);
            EXPECT_EQ(pipe.channels[c].pipe, &pipe);
        }
        return list;
    }

    ZOZO_ST *zozo_ = nullptr;
};

// Short aliases keep the expected channel lists in the case table readable.
constexpr ZOZOID L = ZOZO_LEFT_EYE, R = ZOZO_RIGHT_EYE;
constexpr ZOZO_WALL_ID FRONT = ZOZO_FRONT_WALL, RIGHT = ZOZO_RIGHT_WALL, FLOOR = ZOZO_FLOOR_WALL;

TEST_F(Pipes, ChannelsAreGroupedIntoPipes)
{
    // Each case gives configuration lines and the expected pipes, each pipe listed as its channels
    // in order. In "different displays", front and right are both on display 0 and floor is on
    // display 1, so right joins front's pipe with only its left eye and floor makes a second pipe
    // with only its right eye.
    const struct {
        const char *name;
        std::vector<const char *> lines;
        std::vector<std::vector<std::pair<ZOZO_WALL_ID, ZOZOID>>> pipes;
    } cases[] = {
        {"one wall, both eyes",
         {"walls front", "walldisplay front :0.0"},
         {{{FRONT, L}, {FRONT, R}}}},
        {"full screens on one display share",
         {"walls front right", "walldisplay front :0.0 1024x768+0+0",
          "walldisplay right :0.0 1024x768+1024+0"},
         {{{FRONT, L}, {FRONT, R}, {RIGHT, L}, {RIGHT, R}}}},
        {"windows on one display do not",
         {"walls front right", "walldisplay front :0.0 window", "walldisplay right :0.0 window"},
         {{{FRONT, L}, {FRONT, R}}, {{RIGHT, L}, {RIGHT, R}}}},
        {"a full screen joins an earlier window on its display",
         {"walls front right", "walldisplay front :0.0 window", "walldisplay right :0.0"},
         {{{FRONT, L}, {FRONT, R}, {RIGHT, L}, {RIGHT, R}}}},
        {"different displays",
         {"walls front floor right", "walldisplay front 0", "walldisplay floor 1",
          "walldisplay right 0", "walleyes floor right", "walleyes right left"},
         {{{FRONT, L}, {FRONT, R}, {RIGHT, L}}, {{FLOOR, R}}}},
        {"no walls", {"walls"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is reset before each case so one case's walls and displays do not
        // carry into the next.
        ZOZOConfigFreeStrings(&config_);
        ZOZOConfigSetDefaults(&config_);
        for (const char *line : c.lines)
            Apply(line);
        ZOZOInitPipes(zozo_);
        // This is an ASSERT because indexing a pipe that does not exist would read past the pipe
        // array.
        ASSERT_EQ(zozo_->disp->numPipes, static_cast<int>(c.pipes.size()));
        for (size_t p = 0; p < c.pipes.size(); ++p) {
            EXPECT_EQ(PipeChannels(static_cast<int>(p)), c.pipes[p]) << "pipe " << p;
            // Pipes are numbered from 0 in the order they are created, and only pipe 0 is the
            // master.
            EXPECT_EQ(zozo_->disp->pipes[p].number, static_cast<int>(p));
            EXPECT_EQ(zozo_->disp->pipes[p].master, p == 0);
            EXPECT_STREQ(zozo_->disp->pipes[p].geometry.display_env,
                         zozo_->disp->pipes[p].channels[0].display);
        }
        // The master wall is the first channel's wall on pipe 0, or ZOZO_BOGUS_WALL when no wall
        // is configured.
        EXPECT_EQ(zozo_->disp->masterWall, c.pipes.empty() ? ZOZO_BOGUS_WALL : c.pipes[0][0].first);
        EXPECT_EQ(ZOZONumPipes(), static_cast<int>(c.pipes.size()));
        // TearDown followed by SetUp gives the next case a fresh runtime and frees this case's
        // pipes. The record made by the last SetUp is released by the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

// With one wall, channel 0 is the left eye and channel 1 the right eye, as the first test shows.
// The colour mask is set only for the left eye and the viewport only for the right.
TEST_F(Pipes, ChannelCopiesTheWallsSettingsForItsEye)
{
    Apply("walls front");
    Apply("walldisplay front 1 window");
    // The numbers are x0 x1 y0 y1, so x0 is 10 and y1 is 40.
    Apply("viewport front right 10 20 30 40");
    Apply("colormask front left r");
    ZOZOInitPipes(zozo_);
    ASSERT_EQ(zozo_->disp->numPipes, 1);
    const _ZOZOchannel *ch = zozo_->disp->pipes[0].channels;
    EXPECT_EQ(ch[0].colormask, ZOZO_COLORMASK_RED);
    EXPECT_EQ(ch[1].colormask, ZOZO_COLORMASK_ALL);
    EXPECT_EQ(ch[1].viewport.x0, 10);
    EXPECT_EQ(ch[1].viewport.y1, 40);
    // An eye with no viewport line reads an x0 of -1.
    EXPECT_EQ(ch[0].viewport.x0, -1);
    EXPECT_EQ(ch[0].window, 1);
    // The display number 1 becomes the environment string "DISPLAY=:0.1".
    EXPECT_STREQ(ch[0].display, "DISPLAY=:0.1");
    EXPECT_NE(ch[0].display, config_.WallGeom[FRONT].display_env); // a private copy
    // Projection is a pointer into the configuration's per-wall, per-eye data, with index 0 for
    // the left eye and 1 for the right.
    EXPECT_EQ(ch[0].projection, &config_.ProjectionData[FRONT][0]);
    EXPECT_EQ(ch[1].projection, &config_.ProjectionData[FRONT][1]);
    EXPECT_EQ(ch[0].viewmask, nullptr);
}

// The pipe's geometry is the bounding box of its walls, but its display
// string stays the pipe's own copy: taking the wall's pointer with the rest
// of the geometry leaked the pipe's copy and freed the configuration's
// string twice (once with the pipes, once with the configuration).
TEST_F(Pipes, PipeGeometryKeepsItsOwnDisplayString)
{
    // Windows on one display do not share a pipe, so these two walls give two pipes.
    Apply("walls front left");
    Apply("walldisplay front :7 window 300x200+10+20");
    Apply("walldisplay left :7 window 300x200+400+20");
    ZOZOInitPipes(zozo_);
    ASSERT_EQ(zozo_->disp->numPipes, 2);
    for (int p = 0; p < 2; ++p) {
        _ZOZOpipedata &pipe = zozo_->disp->pipes[p];
        // The pointer is kept before the call so the check below can show that the call did not
        // replace it.
        char *own = pipe.geometry.display_env;
        // Each pipe has one wall, so its bounding box is just that wall: 300x200, with xoff 10 for
        // front and 400 for left.
        ZOZOGetPipeGeometry(zozo_, &pipe);
        const ZOZO_WINDOW_ST &wall = config_.WallGeom[pipe.channels[0].wall];
        EXPECT_EQ(pipe.geometry.display_env, own) << "pipe " << p;
        EXPECT_NE(pipe.geometry.display_env, wall.display_env) << "pipe " << p;
        EXPECT_STREQ(pipe.geometry.display_env, "DISPLAY=:7");
        EXPECT_EQ(pipe.geometry.xdim, 300);
        EXPECT_EQ(pipe.geometry.ydim, 200);
        EXPECT_EQ(pipe.geometry.xoff, wall.xoff);
        EXPECT_EQ(pipe.geometry.window, 1);
    }
}

// The flag is 1 when the left and right eyes both appear among the walls, even on different walls.
// A wall with no walleyes line shows both eyes, which is why "walls front" alone gives 1.
TEST_F(Pipes, StereoFlagNeedsBothEyesSomewhere)
{
    const struct {
        std::vector<const char *> lines;
        int stereo;
    } cases[] = {
        {{"walls front floor", "walleyes front left", "walleyes floor right"}, 1},
        {{"walls front floor", "walleyes front left", "walleyes floor left"}, 0},
        {{"walls front"}, 1},
        {{"walls"}, 0},
    };
    for (const auto &c : cases) {
        ZOZOConfigFreeStrings(&config_);
        ZOZOConfigSetDefaults(&config_);
        for (const char *line : c.lines)
            Apply(line);
        // Only the stereo flag is computed here; no pipes are built for these cases.
        ZOZOGetStereoFlag(zozo_);
        EXPECT_EQ(zozo_->disp->stereo, c.stereo) << c.lines[0];
    }
}

TEST_F(Pipes, QueriesAnswerForTheCallingThread)
{
    Apply("walls front floor");
    Apply("walldisplay front :0.0 window");
    Apply("walldisplay floor :0.0 window");
    Apply("walleyes floor right");
    Apply("viewport floor right 100 299 50 149");
    ZOZOInitPipes(zozo_);
    ASSERT_EQ(ZOZONumPipes(), 2);

    // The array is indexed by wall ID. Walls with no channel read ZOZO_NULL.
    ZOZOID eyes[ZOZO_NUM_WALL_IDS];
    // Active channels are gathered across all pipes, so front reports both eyes and floor reports
    // only its right eye.
    ZOZOGetActiveChannels(eyes);
    EXPECT_EQ(eyes[FRONT], ZOZO_BOTH_EYES);
    EXPECT_EQ(eyes[FLOOR], ZOZO_RIGHT_EYE);
    EXPECT_EQ(eyes[RIGHT], ZOZO_NULL);

    const int me = ZOZOUniqueIndex();
    ASSERT_GE(me, 0);
    // The calling thread has no pipe yet, so the pipe number is -1 and the pipe's channels come
    // back all null.
    EXPECT_EQ(ZOZOPipeNumber(), -1);
    ZOZOGetPipeChannels(eyes);
    EXPECT_EQ(eyes[FRONT], ZOZO_NULL);
    int x = -7, y = -7, w = -7, h = -7;
    ZOZOGetViewport(&x, &y, &w, &h);
    EXPECT_EQ(x, -7); // no current channel: nothing written

    // Filling this thread's pipe, channel and wall slots attaches it to pipe 1, which is floor's
    // pipe, in the same way a display thread would be attached.
    _ZOZOpipedata *pipe = &zozo_->disp->pipes[1];
    zozo_->pipe[me] = pipe;
    zozo_->channel[me] = &pipe->channels[0];
    ZOZOWallTLS[me] = FLOOR;
    EXPECT_EQ(ZOZOPipeNumber(), 1);
    ZOZOGetPipeChannels(eyes);
    EXPECT_EQ(eyes[FLOOR], ZOZO_RIGHT_EYE);
    EXPECT_EQ(eyes[FRONT], ZOZO_NULL);
    ZOZOGetViewport(&x, nullptr, &w, &h);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // MasterWall compares this thread's wall slot with the master wall, which is front.
    EXPECT_FALSE(ZOZOMasterWall());
    ZOZOWallTLS[me] = FRONT;
    EXPECT_TRUE(ZOZOMasterWall());

    // Only the pipe slot changes here, and GetPipeChannels reads the pipe, so it now reports
    // front's two eyes.
    zozo_->pipe[me] = &zozo_->disp->pipes[0];
    ZOZOGetPipeChannels(eyes);
    EXPECT_EQ(eyes[FRONT], ZOZO_BOTH_EYES);
    // The wall slot is a global table, so it is reset to keep FRONT from being seen by later tests
    // on this thread.
    ZOZOWallTLS[me] = ZOZO_BOGUS_WALL;
}

TEST(PipeQueries, WithoutARuntimeTheyAnswerNothing)
{
    ASSERT_EQ(ZOZOptr, nullptr);
    EXPECT_EQ(ZOZONumPipes(), 0);
    EXPECT_EQ(ZOZOPipeNumber(), -1);
    EXPECT_FALSE(ZOZOMasterWall());
    ZOZOID eyes[ZOZO_NUM_WALL_IDS];
    // A sentinel value is written first to show that the call clears the array even when no
    // runtime exists.
    eyes[3] = ZOZO_LEFT_EYE;
    ZOZOGetActiveChannels(eyes);
    EXPECT_EQ(eyes[3], ZOZO_NULL);
}

class Viewmask : public ::testing::Test {
  protected:
    // Writes the text to a file and loads it. The previous mask is freed first so that loads
    // inside a loop do not leak, and stderr is captured to keep parser warnings out of the test
    // output.
    ZOZO_VIEWMASK_ST *Load(const std::string &text)
    {
        std::string path = dir_.Write("mask.txt", text);
        ZOZOFreeViewmask(mask_);
        ::testing::internal::CaptureStderr();
        mask_ = ZOZOLoadViewmask(path.c_str());
        ::testing::internal::GetCapturedStderr();
        return mask_;
    }
    void TearDown() override { ZOZOFreeViewmask(mask_); }

    TempDir dir_;
    ZOZO_VIEWMASK_ST *mask_ = nullptr;
};

TEST_F(Viewmask, ReadsPolygonsOfCommaPairs)
{
    // The file holds a polygon count, then for each polygon a vertex count followed by x,y pairs,
    // which may be split across lines. The flattened vertices of polygon 0 are [0,0,0.5,0,0,0.5],
    // so index 2 is 0.5. Those of polygon 1 are [1,1,0.9,1,0.9,0.9,1,0.9], so index 7 is 0.9.
    ZOZO_VIEWMASK_ST *m = Load("2\n3 0,0 0.5,0 0,0.5\n4\n 1,1 0.9,1\n0.9,0.9 1,0.9\n");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->numPolygons, 2);
    EXPECT_EQ(m->numVertices[0], 3);
    EXPECT_EQ(m->numVertices[1], 4);
    EXPECT_FLOAT_EQ(m->vertices[0][2], 0.5f);
    EXPECT_FLOAT_EQ(m->vertices[1][7], 0.9f);
}

TEST_F(Viewmask, ShortOrBrokenFilesKeepOnlyWhatWasRead)
{
    // The declared polygon count is kept even when fewer polygons are read, and their vertex
    // counts stay 0. A bad vertex leaves the count of pairs read before it, here 2, and reading
    // stops there. The expectations show a huge polygon count kept at 4096, and a negative one
    // read as 0.
    const struct {
        const char *text;
        int polygons;
        std::vector<int> vertices;
    } cases[] = {
        {"3\n2 0,0 1,1\n", 3, {2, 0, 0}},               // too few polygons
        {"2\n4 0,0 1,1 x\n3 0,0 1,1 1,0\n", 2, {2, 0}}, // malformed vertex
        {"1\n-5 0,0\n", 1, {0}},                        // negative vertex count
        {"1\n999999999 0,0\n", 1, {0}},                 // absurd vertex count
        {"junk\n", 0, {}},
        {"", 0, {}},
        {"-3\n", 0, {}},
        {"99999999\n", 4096, {0}},
    };
    for (const auto &c : cases) {
        // Each Load frees the previous case's mask, and TearDown frees the last one.
        ZOZO_VIEWMASK_ST *m = Load(c.text);
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(m->numPolygons, c.polygons) << c.text;
        for (size_t p = 0; p < c.vertices.size(); ++p)
            EXPECT_EQ(m->numVertices[p], c.vertices[p]) << c.text;
    }
}

TEST_F(Viewmask, RelativeNamesLookInTheHomeEtcDirectoryFirst)
{
    // A relative name is looked up under $ZOZO_HOME/etc, so the mask file is placed there.
    dir_.Write("etc/relative.mask", "1\n1 0.25,0.75\n");
    // The old value is saved so the environment can be restored for later tests, whether the
    // variable was set before or not.
    const char *old = getenv("ZOZO_HOME");
    std::string saved = old ? old : "";
    setenv("ZOZO_HOME", dir_.path().c_str(), 1);
    // The mask is stored in mask_ so that TearDown frees it.
    mask_ = ZOZOLoadViewmask("relative.mask");
    ASSERT_NE(mask_, nullptr);
    EXPECT_FLOAT_EQ(mask_->vertices[0][1], 0.75f);
    EXPECT_EQ(ZOZOLoadViewmask("missing.mask"), nullptr);
    EXPECT_EQ(ZOZOLoadViewmask("/nonexistent/missing.mask"), nullptr);
    // A path that exists but holds no usable mask also gives null.
    EXPECT_EQ(ZOZOLoadViewmask("/dev/zero"), nullptr);
    if (old)
        setenv("ZOZO_HOME", saved.c_str(), 1);
    else
        unsetenv("ZOZO_HOME");
}

} // namespace
