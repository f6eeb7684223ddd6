// A small cluster of cluster_node processes on loopback for one test: its
// configuration lines, a home directory per node, the shared deadline, and
// the per-frame lines each node printed.
#ifndef ZOZO_TESTS_DISTRIB_CLUSTER_FIXTURE_H
#define ZOZO_TESTS_DISTRIB_CLUSTER_FIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/node_group.h"

namespace clustertest {

struct ClusterPlan {
    std::string transport = "tcp"; // tcp or udp, for both channel kinds
    int nodes = 3;
    double deadline_s = 90;
    // More configuration lines, ';'-separated; by default no walls, so the
    // node's display thread is the dummy one (cluster_node).
    std::string extra = "walls *";
    std::map<std::string, std::string> env; // for every node
    std::map<int, std::string> node_extra;  // more lines for one node id
};

class Cluster {
  public:
    explicit Cluster(const ClusterPlan &plan);

    // The node's configuration lines.
    std::string defaults(int id) const;
    // Starts node `id` (0 = master) running `program args...`; returns its
    // index in the group.
    int start(int id, const std::string &program, const std::vector<std::string> &args);
    int startNode(int id, const std::string &last_frame = "40");

    int basePort() const { return m_base; }
    // The System V key of the simulated Scramnet block (transport scramnet).
    int scramKey() const { return m_key; }
    // How a node's messages name peer `node`: "node N (" and the peer's
    // address (tcp, udp) or block (scramnet).
    std::string peerText(int node) const;
    // Whether the Scramnet block is still at its key (it must not be, once
    // every node has attached, however they end).
    bool scramBlockLeft() const;
    // The home and working directory of the node with that group index.
    const std::string &home(int index) const { return m_homes[static_cast<size_t>(index)]->path(); }
    zozotest::NodeGroup &group() { return m_group; }
    const zozotest::NodeResult &result(int index) const { return m_group.result(index); }
    std::string report() const { return m_group.report(); }

  private:
    ClusterPlan m_plan;
    int m_base;
    int m_key;
    zozotest::NodeGroup m_group;
    std::vector<std::unique_ptr<zozotest::TempDir>> m_homes;
};

std::string binaryDir();
std::string sourceDir();
// The "F <frame> ..." lines of a node's output, by frame number; a frame
// printed twice is reported in *doubled.
std::map<int, std::string> frameLines(const std::string &out, std::vector<int> *doubled);
// How often text occurs.
int count(const std::string &haystack, const std::string &needle);

} // namespace clustertest

#endif
