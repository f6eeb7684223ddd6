/*
 * Helpers for the cluster tests: they find the build and source trees from the environment, write
 * each node's configuration lines, launch nodes, and read back their frame output. A Cluster picks
 * its base port and a System V key when it is built. defaults() puts either that key or the
 * loopback master and port into a node's lines. start() passes those lines in ZOZO_TEST_DEFAULTS,
 * and sets HOME, ZOZO_HOME and the working directory to a new temporary directory for that node.
 */
#include "cluster_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace clustertest {

std::string binaryDir()
{
    // When the variable is unset, the current directory is used.
    const char *dir = getenv("ZOZO_BINARY_DIR");
    return dir ? dir : ".";
}

std::string sourceDir()
{
    const char *dir = getenv("ZOZO_SOURCE_DIR");
    return dir ? dir : "..";
}

Cluster::Cluster(const ClusterPlan &plan)
    : m_plan(plan), m_base(zozotest::usePrivateNetwork() ? 7400 : zozotest::freeBasePort(36)),
      m_group(plan.deadline_s)
{
    // A key of this cluster alone, whatever other tests run on the machine.
    // A block can outlive a process whose id this one now has (a test run
    // ended by a timeout leaves its nodes), and nodes that found it would
    // share it with whatever still holds it: a key in use is passed over.
    static int serial = 0;
    // There are at most 256 tries. If every key tried is in use, the last one is kept.
    for (int tries = 0; tries < 256; tries++) {
        // The low 16 bits of the process ID fill bits 8–23 and the serial fills the low byte. For
        // example, pid 0x1234 with serial 1 gives 0x5d123401.
        m_key = 0x5d000000 | (getpid() & 0xffff) << 8 | (++serial & 0xff);
        if (!scramBlockLeft())
            break;
    }
}

std::string Cluster::peerText(int node) const
{
    std::string text = "node " + std::to_string(node) + " (";
    return m_plan.transport == "scramnet" ? text + "simscramkey " + std::to_string(m_key)
                                          : text + "127.0.0.1:";
}

bool Cluster::scramBlockLeft() const
{
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    // The first line of the file is a column header and is skipped. Each later line starts with
    // the segment's key.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key;
        if (fields >> key && static_cast<int>(key) == m_key)
            return true;
    }
    return false;
}

std::string Cluster::defaults(int id) const
{
    const std::string t = m_plan.transport;
    std::ostringstream lines;
    lines << "distribution " << t << ";appdistribution " << t << ";distribnodes " << m_plan.nodes
          << ";distribid " << id << ";";
    if (t == "scramnet")
        lines << "simscramkey " << m_key << ";";
    else
        lines << "distrib" << t << "master 127.0.0.1;distrib" << t << "port " << m_base << ";";
    lines << m_plan.extra;
    auto own = m_plan.node_extra.find(id);
    if (own != m_plan.node_extra.end())
        lines << ";" << own->second;
    return lines.str();
}

int Cluster::start(int id, const std::string &program, const std::vector<std::string> &args)
{
    // The Cluster keeps each directory for its whole lifetime, so a node's home stays in place
    // while the node runs.
    m_homes.push_back(std::make_unique<zozotest::TempDir>());
    const std::string &home = m_homes.back()->path();
    zozotest::NodeLaunch node;
    node.argv.push_back(program);
    node.argv.insert(node.argv.end(), args.begin(), args.end());
    node.env = m_plan.env;
    node.env["HOME"] = home;
    node.env["ZOZO_HOME"] = home;
    node.env["ZOZO_TEST_DEFAULTS"] = defaults(id);
    node.cwd = home;
    return m_group.start(node);
}

int Cluster::startNode(int id, const std::string &last_frame)
{
    return start(id, binaryDir() + "/tests/vrlib/distrib/cluster_node", {"frames", last_frame});
}

std::map<int, std::string> frameLines(const std::string &out, std::vector<int> *doubled)
{
    std::map<int, std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 only matches at the start, so this skips every line that does not
        // begin with "F ".
        if (line.rfind("F ", 0) != 0)
            continue;
        int frame = atoi(line.c_str() + 2);
        if (lines.count(frame) && doubled)
            doubled->push_back(frame);
        // When a frame appears twice, the later line replaces the earlier one.
        lines[frame] = line;
    }
    return lines;
}

int count(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        n++;
    return n;
}

} // namespace clustertest
