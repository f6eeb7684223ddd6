// Whole-program clusters: master + 2 slaves of cluster_display_node, a small
// window each on this test's X server (placed apart), over TCP and over UDP.
// Every node draws the same frames with the master's tracking, navigation,
// input and display data, reads back the same picture at the same frame, and
// ends with status 0 leaving no System V object behind, whether the master's
// application ends the run or Escape is pressed in the master's window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cluster_fixture.h"
#include "support/sysv_objects.h"

using clustertest::Cluster;
using clustertest::ClusterPlan;

namespace {

constexpr int kWindowWidth = 96, kWindowHeight = 72, kWindowY = 100;

ClusterPlan windowed(const std::string &transport)
{
    ClusterPlan plan;
    plan.transport = transport;
    plan.deadline_s = 120;
    plan.extra = "units feet;displaymode mono;stereobuffer false;walls front;walleyes front left";
    for (int id = 0; id < 3; id++)
        plan.node_extra[id] = "walldisplay front - window " + std::to_string(kWindowWidth) + "x" +
                              std::to_string(kWindowHeight) + "+" + std::to_string(20 + 120 * id) +
                              "+" + std::to_string(kWindowY);
    return plan;
}

std::string program()
{
    return clustertest::binaryDir() + "/tests/vrlib/distrib/cluster_display_node";
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void expect_clean_end(Cluster &cluster, int nodes)
{
    for (int n = 0; n < nodes; n++) {
        const zozotest::NodeResult &r = cluster.result(n);
        EXPECT_FALSE(r.timed_out) << cluster.report();
        EXPECT_EQ(r.exit_code, 0) << cluster.report();
        EXPECT_EQ(clustertest::count(r.err, "ending this node"), 0) << cluster.report();
        EXPECT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty()) << "node " << n;
        EXPECT_NE(r.err.find("VURE EXITING .....\n"), std::string::npos) << cluster.report();
    }
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
}

// Frames 1 .. at least `last` on every node, each once, the same line on
// every node.
void expect_same_frames(Cluster &cluster, int nodes, int last)
{
    std::vector<int> doubled;
    auto master = clustertest::frameLines(cluster.result(0).out, &doubled);
    EXPECT_TRUE(doubled.empty());
    ASSERT_FALSE(master.empty()) << cluster.report();
    EXPECT_EQ(master.begin()->first, 1);
    EXPECT_GE(master.rbegin()->first, last);
    EXPECT_EQ(static_cast<int>(master.size()), master.rbegin()->first) << "frames missing";
    for (int n = 1; n < nodes; n++) {
        auto lines = clustertest::frameLines(cluster.result(n).out, &doubled);
        EXPECT_TRUE(doubled.empty());
        EXPECT_EQ(lines.size(), master.size()) << "node " << n;
        for (const auto &frame : master)
            EXPECT_EQ(lines[frame.first], frame.second)
                << "node " << n << ", frame " << frame.first;
    }
}

class ClusterDisplay : public ::testing::TestWithParam<const char *> {};

TEST_P(ClusterDisplay, EveryNodeDrawsTheSamePictureOfTheSameFrame)
{
    Cluster cluster(windowed(GetParam()));
    for (int id = 0; id < 3; id++)
        cluster.start(id, program(), {"40", "30"});
    cluster.group().waitAll();
    expect_clean_end(cluster, 3);
    expect_same_frames(cluster, 3, 39);
    std::string shot = read_file(cluster.home(0) + "/shot.ppm");
    ASSERT_GT(shot.size(), static_cast<size_t>(kWindowWidth * kWindowHeight * 3));
    for (int n = 1; n < 3; n++)
        EXPECT_TRUE(read_file(cluster.home(n) + "/shot.ppm") == shot) << "node " << n;
    // The picture shows the quad in the colours of the display data passed.
    std::string header =
        "P6\n" + std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight) + "\n255\n";
    ASSERT_EQ(shot.compare(0, header.size(), header), 0) << shot.substr(0, 20) << cluster.report();
    std::map<std::string, int> colours;
    for (size_t at = header.size(); at + 3 <= shot.size(); at += 3)
        colours[shot.substr(at, 3)]++;
    EXPECT_GE(colours.size(), 3u) << "background, grid and quad";
    // The slaves met the master at the registration barrier of
    // ZOZOStopApplication and ended after the master's shutdown message.
    EXPECT_NE(cluster.result(0).err.find("VURE WARNING: Shutting down distributed children "
                                         "nodes\n"),
              std::string::npos);
    for (int n = 1; n < 3; n++)
        EXPECT_NE(cluster.result(n).err.find("VURE distribution admin process exiting\n"),
                  std::string::npos);
}

TEST_P(ClusterDisplay, EscapeOnTheMasterEndsEveryNodeCleanly)
{
    Cluster cluster(windowed(GetParam()));
    // Slaves first: they wait for the master.
    for (int id = 1; id < 3; id++)
        cluster.start(id, program(), {"-1", "-1"});
    sleep(1);
    int master = cluster.start(0, program(), {"-1", "-1"});
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(cluster.group().waitFor(n == 2 ? master : n, "F 20 ")) << cluster.report();
    // No window manager: keys go to the window under the pointer. The press
    // is repeated until the master ends, in case one came while the pointer
    // was still on its way.
    std::string press = "w=$(xdotool search --name '^node0 front$') && xdotool mousemove "
                        "--window \"$w\" 30 30 && sleep 0.2 && xdotool keydown Escape && "
                        "sleep 0.3 && xdotool keyup Escape";
    auto pressed = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 5; attempt++) {
        ASSERT_EQ(std::system(press.c_str()), 0);
        if (cluster.group().waitFor(master, "VURE EXITING", 5.0))
            break;
    }
    cluster.group().waitAll();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    expect_clean_end(cluster, 3);
    expect_same_frames(cluster, 3, 20);
    RecordProperty("seconds_from_escape_to_every_exit", std::to_string(seconds));
    std::printf("every node ended %.2f s after Escape\n", seconds);
}

INSTANTIATE_TEST_SUITE_P(Distrib, ClusterDisplay, ::testing::Values("tcp", "udp", "scramnet"));

} // namespace
