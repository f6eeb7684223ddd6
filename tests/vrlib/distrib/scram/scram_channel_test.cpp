// The Scramnet transport on an application channel, master and two slaves
// as real processes (scram_channel_node): pieces of 512 bytes in a block with
// no memory to spare (a 512-byte write one piece, a 1024-byte write two),
// rings in the wide area a larger block allows (a write that fits is one
// hand-over; a longer one flows as the slaves make room, and wraps), reads
// that end inside a piece or a message, slaves writing to the master in any
// order, and a slave that writes back the moment its read returns, many
// times over (a request raised while the master still clears the flags of
// its own write must not be lost).
#include <gtest/gtest.h>

#include <string>

#include "cluster_fixture.h"

using clustertest::Cluster;
using clustertest::ClusterPlan;
using clustertest::count;

namespace {

ClusterPlan channelPlan(const char *transport, int nodes, const char *timeout = "20")
{
    ClusterPlan plan;
    plan.transport = transport;
    plan.nodes = nodes;
    plan.extra = "walls *;trackertype none;controller none";
    plan.env["ZOZO_DISTRIB_TIMEOUT"] = timeout;
    return plan;
}

// Runs scram_channel_node in `mode` as every node and waits for them all.
void runNodes(Cluster &cluster, int nodes, const char *mode)
{
    const std::string node = clustertest::binaryDir() + "/tests/scram_channel_node";
    for (int id = 0; id < nodes; id++)
        cluster.start(id, node, {mode});
    cluster.group().waitAll();
}

TEST(ScramChannel, PiecesSplitReadsSlaveWritesAndImmediateAnswers)
{
    struct Case {
        const char *block; // scramnetmemsize
        bool wide;         // whether the channel should get a wide area
    };
    for (const Case &c : {Case{"0x2000", false}, Case{"0x20000", true}}) {
        SCOPED_TRACE(c.block);
        ClusterPlan plan = channelPlan("scramnet", 3);
        plan.extra += std::string(";scramnetmemsize ") + c.block;
        Cluster cluster(plan);
        runNodes(cluster, 3, "2000");
        for (int n = 0; n < 3; n++) {
            ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
            EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
        }
        const std::string &master = cluster.result(0).out;
        const size_t at = master.find("piece ");
        ASSERT_NE(at, std::string::npos) << master;
        const int piece = std::stoi(master.substr(at + 6));
        if (c.wide)
            EXPECT_GT(piece, 4000) << master;
        else
            EXPECT_EQ(piece, 512) << master;
        for (int size : {1, 511, 512, 513, 1024, 1025, 4000, 40000}) {
            const int fewest = (size + piece - 1) / piece;
            const std::string line = "write " + std::to_string(size) + " pieces=";
            const size_t found = master.find(line);
            ASSERT_NE(found, std::string::npos) << master;
            const int pieces = std::stoi(master.substr(found + line.size()));
            // Pieces go one at a time, each after every slave took the last.
            // A ring takes whatever it has room for: the writes up to 4000
            // bytes fit together, a longer one goes as the slaves make room.
            if (!c.wide || size <= 4000)
                EXPECT_EQ(pieces, fewest) << master;
            else
                EXPECT_GE(pieces, fewest) << master;
        }
        EXPECT_NE(master.find("from 1 ok\n"), std::string::npos) << master;
        EXPECT_NE(master.find("from 2 ok\n"), std::string::npos) << master;
        EXPECT_NE(master.find("echo ok\n"), std::string::npos) << master;
        for (int n = 1; n < 3; n++) {
            const std::string &out = cluster.result(n).out;
            EXPECT_EQ(count(out, " ok\n"), 8) << out;
            EXPECT_EQ(count(out, " bad\n"), 0) << out;
            EXPECT_NE(out.find("echo done\n"), std::string::npos) << out;
        }
        EXPECT_FALSE(cluster.scramBlockLeft());
    }
}

// Rings are laid out by the number of nodes: a slave configured for another
// number than its master says so and ends instead of reading a different
// layout, and the others end too, naming it.
TEST(ScramChannel, ASlaveConfiguredForAnotherClusterSizeSaysSo)
{
    ClusterPlan plan = channelPlan("scramnet", 3);
    plan.node_extra[2] = "distribnodes 4";
    Cluster cluster(plan);
    runNodes(cluster, 3, "20");
    for (int n = 0; n < 3; n++) {
        ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
        EXPECT_NE(cluster.result(n).exit_code, 0) << cluster.report();
    }
    EXPECT_NE(cluster.result(2).err.find("it opened the channel for 3 nodes, but this node's "
                                         "configuration names 4 (distribnodes)"),
              std::string::npos)
        << cluster.report();
    EXPECT_EQ(count(cluster.result(2).out, " ok\n"), 0) << cluster.report();
}

// A node that waits for data that is slow to come sleeps in the kernel: a
// slave waiting for the next message, and the master waiting for answers
// due at once that come 1.5 s late, each spend well under the 1.5 s on the
// CPU (a waiter that spun or kept yielding would spend most of it there,
// and even on a loaded machine far more than this bound).
TEST(ScramChannel, WaitersSleepWhileNothingComes)
{
    Cluster cluster(channelPlan("scramnet", 2));
    runNodes(cluster, 2, "idle");
    for (int n = 0; n < 2; n++) {
        ASSERT_FALSE(cluster.result(n).timed_out) << cluster.report();
        EXPECT_EQ(cluster.result(n).exit_code, 0) << cluster.report();
        const std::string &out = cluster.result(n).out;
        const size_t at = out.find("idle-cpu ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_LT(std::stod(out.substr(at + 9)), 100.0) << "node " << n << ": " << out;
    }
}

// Over UDP a 4-byte datagram that equals a node id, read into a larger
// buffer, is data like any other: the id handshake must not take it for a
// copy of an id. (A read returns one datagram; the stream transports fill
// the whole buffer instead.)
TEST(UdpChannel, FourBytesEqualToANodeIdAreData)
{
    Cluster cluster(channelPlan("udp", 3, "5"));
    runNodes(cluster, 3, "words");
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
