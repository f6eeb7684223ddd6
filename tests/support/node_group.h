// Several node processes of one test, started and ended together: one shared
// deadline for all of them, their standard output and error collected while
// they run, signals sent and every process reaped through its own pid. A
// node still running at the deadline (or when the group goes away) is
// killed, so a hung cluster fails its test instead of hanging the suite.
#ifndef ZOZO_TESTS_NODE_GROUP_H
#define ZOZO_TESTS_NODE_GROUP_H

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zozotest {

// Moves the calling process (and every process it starts from then on) into
// a network namespace of its own with only the loopback interface, up: ports
// chosen by one test can then never collide with another test's. False when
// the process may not do that (then see freeBasePort).
bool usePrivateNetwork();

// A base port p such that p .. p + count - 1 were free for TCP and UDP on
// loopback just now (chosen by the kernel; for when there is no private
// network).
int freeBasePort(int count);

struct NodeLaunch {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env; // added to (or replacing) the parent's
    std::string cwd;                        // empty: the parent's
};

struct NodeResult {
    std::string out;
    std::string err;
    bool ended = false;
    int exit_code = -1; // valid when it exited
    int signal = 0;     // non-zero when a signal ended it
    bool timed_out = false;
    pid_t pid = 0;
};

class NodeGroup {
  public:
    explicit NodeGroup(double deadline_seconds);
    ~NodeGroup();
    NodeGroup(const NodeGroup &) = delete;
    NodeGroup &operator=(const NodeGroup &) = delete;

    // Starts a node; returns its index in the group.
    int start(const NodeLaunch &plan);
    pid_t pid(int node) const { return m_nodes[node].result.pid; }
    void signal(int node, int sig);

    // Collects output until `text` is in the node's standard output or
    // error (true), or the node ended or the deadline passed (false); with
    // `seconds`, gives up after that long too.
    bool waitFor(int node, const std::string &text, double seconds = -1);
    // Until the node has ended (true) or the deadline passed (false).
    bool waitForExit(int node);
    // Until every node has ended; nodes left at the deadline are killed and
    // marked timed out.
    void waitAll();
    // Seconds left until the shared deadline.
    double secondsLeft() const;

    const NodeResult &result(int node) const { return m_nodes[node].result; }
    int size() const { return static_cast<int>(m_nodes.size()); }
    // Every node's output, labelled, for failure messages.
    std::string report() const;

  private:
    struct Node {
        NodeResult result;
        int out_fd = -1;
        int err_fd = -1;
    };
    void pump(int timeout_ms);
    void reap(Node &node, bool block);
    void killAll();
    bool finished(const Node &node) const;

    std::chrono::steady_clock::time_point m_deadline;
    std::vector<Node> m_nodes;
};

} // namespace zozotest

#endif
