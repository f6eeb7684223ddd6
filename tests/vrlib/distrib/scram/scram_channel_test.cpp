// The Scramnet transport on an application channel, master and two slaves
// as real processes (scram_channel_node): pieces of 512 bytes (a 512-byte
// write is one piece, a 1024-byte write two), reads that end inside a piece,
// slaves writing to the master in any order, and a slave that writes back
// the moment its read returns, many times over (a request raised while the
// master still clears the flags of its own write must not be lost).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cluster_fixture.h"

using clustertest::Cluster;
using clustertest::ClusterPlan;
using clustertest::count;

namespace {

TEST(ScramChannel, PiecesSplitReadsSlaveWritesAndImmediateAnswers)
{
    ClusterPlan plan;
    plan.transport = "scramnet";
    plan.nodes = 3;
    plan.extra = "walls *;trackertype none;controller none";
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "20";
    Cluster cluster(plan);
    const std::string node = clustertest::binaryDir() + "/tests/scram_channel_node";
    for (int id = 0; id < 3; id++)
        cluster.start(id, node, {"2000"});
    cluster.group().waitAll();
    for (int n = 0; n < 3; n++) {
        ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
    }
    const std::string &master = cluster.result(0).out;
    const std::map<int, int> pieces = {{1, 1},    {511, 1},  {512, 1}, {513, 2},
                                       {1024, 2}, {1025, 3}, {4000, 8}};
    for (const auto &p : pieces)
        EXPECT_NE(master.find("write " + std::to_string(p.first) +
                              " pieces=" + std::to_string(p.second) + "\n"),
                  std::string::npos)
            << master;
    EXPECT_NE(master.find("from 1 ok\n"), std::string::npos) << master;
    EXPECT_NE(master.find("from 2 ok\n"), std::string::npos) << master;
    EXPECT_NE(master.find("echo ok\n"), std::string::npos) << master;
    for (int n = 1; n < 3; n++) {
        const std::string &out = cluster.result(n).out;
        EXPECT_EQ(count(out, " ok\n"), 7) << out;
        EXPECT_EQ(count(out, " bad\n"), 0) << out;
        EXPECT_NE(out.find("echo done\n"), std::string::npos) << out;
    }
    EXPECT_FALSE(cluster.scramBlockLeft());
}

// Over UDP a 4-byte datagram that equals a node id, read into a larger
// buffer, is data like any other: the id handshake must not take it for a
// copy of an id. (A read returns one datagram; the stream transports fill
// the whole buffer instead.)
TEST(UdpChannel, FourBytesEqualToANodeIdAreData)
{
    ClusterPlan plan;
    plan.transport = "udp";
    plan.nodes = 3;
    plan.extra = "walls *;trackertype none;controller none";
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = "5";
    Cluster cluster(plan);
    const std::string node = clustertest::binaryDir() + "/tests/scram_channel_node";
    for (int id = 0; id < 3; id++)
        cluster.start(id, node, {"words"});
    cluster.group().waitAll();
    for (int n = 0; n < 3; n++) {
        ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
    }
    const std::string &master = cluster.result(0).out;
    EXPECT_NE(master.find("from-word 1 4\n"), std::string::npos) << cluster.report();
    EXPECT_NE(master.find("from-word 2 4\n"), std::string::npos) << cluster.report();
    for (int n = 1; n < 3; n++)
        EXPECT_EQ(cluster.result(n).out, "word 1 4\nword 2 4\n") << cluster.report();
}

} // namespace
