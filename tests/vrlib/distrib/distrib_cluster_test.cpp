// Clusters of real node processes on loopback (cluster_node: the
// distribution layer driven as the display loop drives it, no windows):
// every node sees the same frames, slaves may start first, and a node that
// dies or hangs ends every survivor with one message that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cluster_fixture.h"
#include "frame_log.h"
#include "support/sysv_objects.h"

using clustertest::Cluster;
using clustertest::ClusterPlan;
using clustertest::count;

namespace {

class Transports : public ::testing::TestWithParam<const char *> {};

// Every node printed the same frames, 0 .. at least `last`, once each, the
// same line for each frame; returns the master's lines.
std::map<int, std::string> expect_same_frames(Cluster &cluster, int nodes, int last)
{
    std::map<int, std::string> master;
    for (int n = 0; n < nodes; n++) {
        std::vector<int> doubled;
        auto lines = clustertest::frameLines(cluster.result(n).out, &doubled);
        EXPECT_TRUE(doubled.empty()) << "node " << n << " printed a frame twice";
        if (lines.empty()) {
            ADD_FAILURE() << "node " << n << " printed no frames";
            continue;
        }
        EXPECT_EQ(lines.begin()->first, 0);
        EXPECT_GE(lines.rbegin()->first, last);
        EXPECT_EQ(static_cast<int>(lines.size()), lines.rbegin()->first + 1)
            << "node " << n << " missed frames";
        if (n == 0) {
            master = lines;
            continue;
        }
        EXPECT_EQ(lines.size(), master.size()) << "node " << n;
        for (const auto &frame : master)
            EXPECT_EQ(lines[frame.first], frame.second)
                << "node " << n << ", frame " << frame.first;
    }
    return master;
}

// How many different values a field of the frame lines took.
int distinct(const std::map<int, std::string> &lines, const std::string &field)
{
    std::set<std::string> values;
    for (const auto &line : lines) {
        size_t at = line.second.find(" " + field + "=");
        values.insert(line.second.substr(at, at == std::string::npos ? 0 : field.size() + 10));
    }
    return static_cast<int>(values.size());
}

TEST_P(Transports, EveryNodeDrawsTheSameFramesWithTheMastersData)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    Cluster cluster(plan);
    for (int id = 0; id < 3; id++)
        cluster.startNode(id, "40");
    cluster.group().waitAll();
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    for (int n = 0; n < 3; n++) {
        ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
        EXPECT_NE(cluster.result(n).out.find("END frames="), std::string::npos) << cluster.report();
        // Nothing of the cluster is left in the process once it has ended.
        EXPECT_NE(cluster.result(n).out.find("LEFT sockets=0 threads=+0\n"), std::string::npos)
            << cluster.report();
    }
    auto lines = expect_same_frames(cluster, 3, 40);
    // The run did change what the frames are drawn with.
    EXPECT_GE(distinct(lines, "n"), 3) << cluster.result(0).out;
    EXPECT_GE(distinct(lines, "d"), 2);
    EXPECT_GE(distinct(lines, "dd"), 5);
    EXPECT_GE(distinct(lines, "t"), 30);
    const std::string &master = cluster.result(0).err;
    EXPECT_NE(master.find("VURE Distribution: Initializing; waiting for slave node(s)\n"),
              std::string::npos);
    EXPECT_NE(master.find("VURE Distribution: all 2 slave node(s) joined\n"), std::string::npos);
    EXPECT_NE(master.find("VURE WARNING: Shutting down distributed children nodes\n"),
              std::string::npos);
    for (int n = 1; n < 3; n++) {
        const std::string &err = cluster.result(n).err;
        EXPECT_NE(err.find("VURE Distribution: node " + std::to_string(n) +
                           " of 3 joined the master (" +
                           cluster.peerText(0).substr(std::string("node 0 (").size())),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("VURE distribution admin process started: PID="), std::string::npos);
        EXPECT_NE(err.find("VURE distribution admin process exiting\n"), std::string::npos);
        // Object 5 exists only on the master: read, thrown away, the run goes on.
        EXPECT_EQ(count(err, "display data 5 does not exist on this node; read and discarded"), 1)
            << err;
        EXPECT_EQ(count(err, "ending this node"), 0) << err;
    }
}

TEST_P(Transports, SlavesStartedBeforeTheMasterJoinIt)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    plan.nodes = 2;
    Cluster cluster(plan);
    int slave = cluster.startNode(1, "12");
    if (plan.transport == "tcp")
        ASSERT_TRUE(cluster.group().waitFor(slave, "failed to connect to master node (127.0.0.1:" +
                                                       std::to_string(cluster.basePort() + 2) +
                                                       ")  -  retrying in 1 second\n"))
            << cluster.report();
    else
        sleep(2); // UDP: the slave sends its id into the void; Scramnet: it waits in the block
    cluster.startNode(0, "12");
    cluster.group().waitAll();
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    for (int n = 0; n < 2; n++)
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
    expect_same_frames(cluster, 2, 12);
}

// A megabyte of display data reaches every slave intact, with the receive
// buffers an ordinary user gets on a stock host (about 416 KB): over UDP,
// which drops what does not fit, the master paces the data to them. Over
// Scramnet, which hands data over 512 bytes at a time, a quarter of it
// (two windows) is enough.
TEST_P(Transports, EveryNodeGetsAMegabyteOfDisplayDataIntact)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    const int kBytes = plan.transport == "scramnet" ? 1 << 18 : 1 << 20;
    plan.env["ZOZO_TEST_STOCK_RCVBUF"] = "1";
    plan.env["ZOZO_TEST_BIG_PASS"] = std::to_string(kBytes);
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "5";
    Cluster cluster(plan);
    for (int id = 0; id < 3; id++)
        cluster.startNode(id, "40");
    cluster.group().waitAll();
    std::vector<unsigned char> pattern(kBytes);
    for (int i = 0; i < kBytes; i++)
        pattern[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + 99);
    char expected[64];
    std::snprintf(expected, sizeof expected, "BIG size=%d hash=%08x\n", kBytes,
                  clustertest::fnv(pattern.data(), pattern.size()));
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
        EXPECT_NE(cluster.result(n).out.find(expected), std::string::npos) << "node " << n << "\n"
                                                                           << cluster.report();
    }
    expect_same_frames(cluster, 3, 40);
}

// The one line that gave up, and which node it named.
void expect_ended_naming(const zozotest::NodeResult &r, const std::string &peer,
                         const std::string &report)
{
    EXPECT_FALSE(r.timed_out) << report;
    EXPECT_EQ(r.exit_code, 1) << report;
    EXPECT_EQ(count(r.err, "ending this node"), 1) << report;
    EXPECT_NE(r.err.find(peer), std::string::npos) << report;
}

// Starts three nodes that run until they are ended and waits until each
// has drawn ten frames, so a fault comes in the middle of the run.
bool start_three_running(Cluster &cluster)
{
    for (int id = 0; id < 3; id++)
        cluster.startNode(id, "-1");
    for (int n = 0; n < 3; n++)
        if (!cluster.group().waitFor(n, "F 10 "))
            return false;
    return true;
}

TEST_P(Transports, AKilledSlaveEndsEveryOtherNode)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    Cluster cluster(plan);
    ASSERT_TRUE(start_three_running(cluster)) << cluster.report();
    cluster.group().signal(2, SIGKILL);
    cluster.group().waitAll();
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    EXPECT_EQ(cluster.result(2).signal, SIGKILL);
    expect_ended_naming(cluster.result(0), cluster.peerText(2), cluster.report());
    expect_ended_naming(cluster.result(1), cluster.peerText(0), cluster.report());
}

TEST_P(Transports, AKilledMasterEndsEverySlave)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    Cluster cluster(plan);
    ASSERT_TRUE(start_three_running(cluster)) << cluster.report();
    cluster.group().signal(0, SIGKILL);
    cluster.group().waitAll();
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    for (int n = 1; n < 3; n++)
        expect_ended_naming(cluster.result(n), cluster.peerText(0), cluster.report());
}

TEST_P(Transports, AStoppedSlaveIsGivenUpAtTheTimeout)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "1";
    Cluster cluster(plan);
    ASSERT_TRUE(start_three_running(cluster)) << cluster.report();
    cluster.group().signal(1, SIGSTOP);
    ASSERT_TRUE(cluster.group().waitForExit(0)) << cluster.report();
    ASSERT_TRUE(cluster.group().waitForExit(2)) << cluster.report();
    cluster.group().signal(1, SIGKILL);
    cluster.group().waitAll();
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    expect_ended_naming(cluster.result(0), cluster.peerText(1), cluster.report());
    EXPECT_NE(cluster.result(0).err.find("within 1.0 s"), std::string::npos) << cluster.report();
    expect_ended_naming(cluster.result(2), cluster.peerText(0), cluster.report());
}

// The frame barrier holds every node until the last one has arrived: for
// each exchange (the i-th of every node is the same barrier), no node left
// before the slowest arrived, by the machine's monotonic clock. Node 2 is
// slow, so a master that did not wait for it would leave first.
TEST_P(Transports, EveryNodeLeavesTheFrameBarrierAfterTheLastArrives)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    plan.env["ZOZO_TEST_SLOW_NODE"] = "2:20";
    Cluster cluster(plan);
    for (int id = 0; id < 3; id++)
        cluster.startNode(id, "25");
    cluster.group().waitAll();
    std::vector<std::vector<std::pair<long long, long long>>> exchanges(3);
    for (int n = 0; n < 3; n++) {
        ASSERT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
        std::istringstream lines(cluster.result(n).out);
        std::string line;
        while (std::getline(lines, line)) {
            int frame = 0;
            long long arrived = 0, left = 0;
            if (sscanf(line.c_str(), "B %d %lld %lld", &frame, &arrived, &left) == 3)
                exchanges[static_cast<size_t>(n)].push_back({arrived, left});
        }
    }
    ASSERT_GE(exchanges[0].size(), 20u) << cluster.report();
    for (size_t i = 0; i < exchanges[0].size(); i++) {
        long long last_arrival = 0, first_leaving = LLONG_MAX;
        for (const auto &node : exchanges) {
            ASSERT_LT(i, node.size()) << cluster.report();
            last_arrival = std::max(last_arrival, node[i].first);
            first_leaving = std::min(first_leaving, node[i].second);
        }
        EXPECT_LE(last_arrival, first_leaving)
            << "exchange " << i << ": a node left " << (last_arrival - first_leaving) / 1000
            << " us before the last one arrived";
    }
}

// A cluster of one node is a working cluster: its master has nobody to wait
// for, draws its frames and ends by itself.
TEST_P(Transports, EveryNodeOfAClusterOfOneIsItsMaster)
{
    ClusterPlan plan;
    plan.transport = GetParam();
    plan.nodes = 1;
    plan.deadline_s = 60;
    Cluster cluster(plan);
    cluster.startNode(0, "20");
    cluster.group().waitAll();
    const zozotest::NodeResult &r = cluster.result(0);
    EXPECT_EQ(r.exit_code, 0) << cluster.report();
    EXPECT_EQ(r.err.find("configuration error"), std::string::npos) << cluster.report();
    EXPECT_NE(r.err.find("master of 1 nodes"), std::string::npos) << cluster.report();
    // The channels it prepared at its start, never opened, are closed too.
    EXPECT_NE(r.out.find("LEFT sockets=0 threads=+0\n"), std::string::npos) << cluster.report();
    // Its node ends without closing the block (as a killed one would).
    EXPECT_FALSE(cluster.scramBlockLeft()) << "the Scramnet block outlived its cluster";
    expect_same_frames(cluster, 1, 20);
}

INSTANTIATE_TEST_SUITE_P(Distrib, Transports, ::testing::Values("tcp", "udp", "scramnet"));

// A start-up that makes no progress says what it waits for and where, at
// least every 10 s: a master of three nodes whose node 2 has not come, and
// its slave that waits for the master's start, on every transport at once.
// Node 2 then comes, and the cluster runs and ends by itself: nothing of it
// is left on the machine (a Scramnet block stays at its key while nodes
// are missing, so ending these nodes by a signal would leave it).
TEST(DistribFaults, StartUpWaitsSayWhatTheyWaitFor)
{
    struct Case {
        const char *transport;
        const char *master_says;
        const char *slave_says;
    };
    const Case cases[] = {
        {"tcp", "VURE: ZOZODistribTCPOpen: still waiting for slave node 2 to connect to TCP port ",
         "VURE: ZOZODistribInitTracking: still waiting for the master (127.0.0.1:"},
        {"udp",
         "VURE: ZOZODistribUDPOpen: still waiting for slave node 2 to send their ids to UDP port ",
         "VURE: ZOZODistribInitTracking: still waiting for the master (127.0.0.1:"},
        {"scramnet",
         "VURE: ZOZODistribScramnetOpen: still waiting for slave node 2 to open channel -2 in "
         "the Scramnet block (",
         "VURE: ZOZODistribScramnetOpen: still waiting for the master to open channel -2 in the "
         "Scramnet block"},
    };
    std::vector<std::unique_ptr<Cluster>> clusters;
    for (const Case &c : cases) {
        ClusterPlan plan;
        plan.transport = c.transport;
        plan.nodes = 3;
        plan.deadline_s = 60;
        clusters.push_back(std::make_unique<Cluster>(plan));
        clusters.back()->startNode(0, "5");
        clusters.back()->startNode(1, "5");
    }
    for (size_t i = 0; i < clusters.size(); i++) {
        Cluster &cluster = *clusters[i];
        EXPECT_TRUE(cluster.group().waitFor(0, cases[i].master_says, 25)) << cluster.report();
        EXPECT_TRUE(cluster.group().waitFor(1, cases[i].slave_says, 25)) << cluster.report();
        cluster.startNode(2, "5");
    }
    for (auto &cluster : clusters) {
        cluster->group().waitAll();
        for (int n = 0; n < 3; n++) {
            EXPECT_EQ(cluster->result(n).exit_code, 0) << cluster->report();
            EXPECT_TRUE(zozotest::segmentsCreatedBy(cluster->result(n).pid).empty())
                << "node " << n << "\n"
                << cluster->report();
        }
        EXPECT_FALSE(cluster->scramBlockLeft()) << "the Scramnet block outlived its cluster";
    }
}

// Connections that announce a bad id, a short id or none are closed with a
// message; the master goes on waiting and the real slave still joins.
TEST(DistribFaults, StrayConnectionsNeitherJoinNorEndTheCluster)
{
    ClusterPlan plan;
    plan.nodes = 2;
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "2";
    Cluster cluster(plan);
    int master = cluster.startNode(0, "12");
    int strays = cluster.start(-1, "/usr/bin/python3",
                               {clustertest::sourceDir() + "/tests/vrlib/distrib/fake_peer.py",
                                "strays", std::to_string(cluster.basePort())});
    ASSERT_TRUE(cluster.group().waitForExit(strays)) << cluster.report();
    cluster.startNode(1, "12");
    cluster.group().waitAll();
    const std::string &seen = cluster.result(strays).out;
    for (const char *stray : {"id 7", "id 0", "id -1", "silent"})
        EXPECT_NE(seen.find(std::string("STRAY ") + stray + " closed"), std::string::npos)
            << cluster.report();
    const std::string &err = cluster.result(master).err;
    EXPECT_NE(err.find("announced node id 7 (slaves are 1 .. 1); closed, still waiting for 1 "
                       "slave node(s)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("announced node id 0"), std::string::npos) << err;
    EXPECT_NE(err.find("announced node id -1"), std::string::npos) << err;
    EXPECT_NE(err.find("VURE ERROR (ZOZODistribTCPOpen): read master input socket failed\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("sent no node id within 2.0 s; closed"), std::string::npos) << err;
    EXPECT_EQ(cluster.result(master).exit_code, 0) << cluster.report();
    EXPECT_EQ(cluster.result(master + 2).exit_code, 0) << cluster.report();
}

// Over UDP anybody can send to the master's ports: bad ids and datagrams
// that are no id are ignored while the master waits for its slaves, and
// junk from an address that is no node is ignored while the cluster runs.
TEST(DistribFaults, UdpDatagramsFromStrangersNeitherJoinNorDisturbTheCluster)
{
    ClusterPlan plan;
    plan.transport = "udp";
    plan.nodes = 2;
    Cluster cluster(plan);
    int master = cluster.startNode(0, "100");
    ASSERT_TRUE(cluster.group().waitFor(master, "ZOZODistribUDPOpen(2) waiting for 1 slave nodes"))
        << cluster.report();
    int strays = cluster.start(-1, "/usr/bin/python3",
                               {clustertest::sourceDir() + "/tests/vrlib/distrib/fake_peer.py",
                                "udp-strays", std::to_string(cluster.basePort())});
    ASSERT_TRUE(cluster.group().waitFor(strays, "STRAYS SENT")) << cluster.report();
    int slave = cluster.startNode(1, "100");
    ASSERT_TRUE(cluster.group().waitForExit(master)) << cluster.report();
    ASSERT_TRUE(cluster.group().waitForExit(slave)) << cluster.report();
    cluster.group().signal(strays, SIGKILL);
    cluster.group().waitAll();
    for (int n : {master, slave})
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
    std::vector<int> doubled;
    auto frames = clustertest::frameLines(cluster.result(master).out, &doubled);
    EXPECT_GE(frames.size(), 100u);
    EXPECT_EQ(clustertest::frameLines(cluster.result(slave).out, &doubled), frames);
    EXPECT_TRUE(doubled.empty());
    const std::string &err = cluster.result(master).err;
    for (const char *id : {"7", "0", "-1"})
        EXPECT_NE(err.find(std::string("on channel -2 announced node id ") + id +
                           " (slaves are 1 .. 1); ignored, still waiting for 1 slave node(s)"),
                  std::string::npos)
            << err;
    EXPECT_NE(err.find("3-byte datagram from 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find("which is no node of this cluster; ignored"), std::string::npos) << err;
}

// A display-data pass that takes longer than the peer timeout holds the
// master's next frame back; the data arriving all the while shows the
// master is alive, so the slave waits for that frame and ends normally.
TEST(DistribFaults, ADisplayDataPassLongerThanThePeerTimeoutEndsNoSlave)
{
    ClusterPlan plan;
    plan.nodes = 2;
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "1"; // the pass takes 3 s
    Cluster cluster(plan);
    int fake = cluster.start(-1, "/usr/bin/python3",
                             {clustertest::sourceDir() + "/tests/vrlib/distrib/fake_peer.py",
                              "master", "tcp", std::to_string(cluster.basePort()), "slow-pass"});
    int slave = cluster.startNode(1, "-1");
    ASSERT_TRUE(cluster.group().waitForExit(slave)) << cluster.report();
    cluster.group().waitAll();
    const zozotest::NodeResult &r = cluster.result(slave);
    EXPECT_EQ(r.exit_code, 0) << cluster.report();
    EXPECT_EQ(count(r.err, "ending this node"), 0) << cluster.report();
    EXPECT_NE(cluster.result(fake).out.find("SLOW PASS TAKEN"), std::string::npos)
        << cluster.report();
    EXPECT_NE(cluster.result(fake).out.find("RELEASED LAST FRAME"), std::string::npos)
        << cluster.report();
    EXPECT_EQ(cluster.result(fake).exit_code, 0) << cluster.report();
    // Both frames were drawn, the second with the data.
    std::vector<int> doubled;
    EXPECT_GE(clustertest::frameLines(r.out, &doubled).size(), 2u) << cluster.report();
}

// A master that sends what no master sends: the slave says what came, ends
// with status 1, and reads or writes nothing past its buffers (the suite
// runs this under AddressSanitizer too).
struct BadMaster {
    const char *transport;
    const char *fault;
    const char *message;            // part of the slave's last words
    const char *before = nullptr;   // what the slave said before, if anything
    const char *fake_saw = nullptr; // what the fake master got back, if anything
};

class BadMasters : public ::testing::TestWithParam<BadMaster> {};

TEST_P(BadMasters, TheSlaveEndsWithOneClearMessage)
{
    const BadMaster &c = GetParam();
    ClusterPlan plan;
    plan.transport = c.transport;
    plan.nodes = 2;
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "30";
    Cluster cluster(plan);
    int fake = cluster.start(-1, "/usr/bin/python3",
                             {clustertest::sourceDir() + "/tests/vrlib/distrib/fake_peer.py",
                              "master", c.transport, std::to_string(cluster.basePort()), c.fault});
    int slave = cluster.startNode(1, "-1");
    ASSERT_TRUE(cluster.group().waitForExit(slave)) << cluster.report();
    cluster.group().waitAll();
    const zozotest::NodeResult &r = cluster.result(slave);
    EXPECT_EQ(r.exit_code, 1) << cluster.report();
    EXPECT_EQ(count(r.err, "ending this node"), 1) << cluster.report();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << cluster.report();
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << cluster.report();
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << cluster.report();
    EXPECT_EQ(cluster.result(fake).exit_code, 0) << cluster.report();
    if (c.before) {
        EXPECT_NE(r.err.find(c.before), std::string::npos) << cluster.report();
    }
    if (c.fake_saw) {
        EXPECT_NE(cluster.result(fake).out.find(c.fake_saw), std::string::npos) << cluster.report();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Distrib, BadMasters,
    ::testing::Values(
        BadMaster{"tcp", "sensor-count",
                  "on channel -2: protocol error: 1000 sensors (at most 32); ending this node\n"},
        BadMaster{"tcp", "half-frame", "on channel -1: connection closed by the peer"},
        BadMaster{"tcp", "controller-count",
                  "protocol error: controller with 1000 buttons and 0 valuators (at most 32 of "
                  "each)"},
        BadMaster{"tcp", "unknown-id-then-huge-size",
                  "on channel -3: protocol error: display data of 2147483648 bytes",
                  "VURE WARNING (ZOZODistribAdminThread): display data 999 does not exist on "
                  "this node; read and discarded\n",
                  "ACKS b'a' b'a'"},
        BadMaster{"tcp", "type-7", "on channel -3: protocol error: unknown message type 7"},
        BadMaster{"udp", "oversize-datagram",
                  "sent a datagram of 3012 bytes where at most 2312 were expected"},
        BadMaster{"udp", "controller-count", "protocol error: controller with 1000 buttons"},
        // Every id answered twice: the slave reads past the second answers
        // (on the barrier's 1-byte read too) and gets as far as the frame.
        BadMaster{"udp", "double-echo", "protocol error: controller with 1000 buttons"}),
    [](const ::testing::TestParamInfo<BadMaster> &info) {
        std::string name = std::string(info.param.transport) + "_" + info.param.fault;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
