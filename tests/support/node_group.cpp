/*
 * Runs several child processes side by side against one deadline set at construction. start spawns
 * each node with its own stdout and stderr pipes. pump polls every open pipe once, appends what it
 * reads to that node's result, and reaps ended children without blocking. The wait methods repeat
 * pump in 50 ms steps until their condition holds or the deadline passes. killAll, also run by the
 * destructor, ends what is left and drains its output.
 */
#include "node_group.h"

#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zozotest {

namespace {

// A new network namespace starts with its loopback down. This reads lo's flags and sets up and
// running only when lo is not already up.
bool bring_loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

// Binding to any address succeeds only if no socket of that type holds the port right now. The
// socket is closed at once, so nothing stays reserved.
bool port_free(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

bool usePrivateNetwork()
{
    // The value is -1 until the first call and then 1 or 0, so unshare is tried only once. unshare
    // moves the calling thread into a new network namespace, which children started afterwards
    // inherit.
    static int done = -1;
    if (done < 0)
        done = unshare(CLONE_NEWNET) == 0 && bring_loopback_up();
    return done == 1;
}

int freeBasePort(int count)
{
    for (int attempt = 0; attempt < 200; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t length = sizeof a;
        // Binding to port 0 lets the kernel pick a free port, which getsockname reads back as the
        // candidate base.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        close(fd);
        int base = ntohs(a.sin_port);
        // With count 3 and base 40000, ports 40000 to 40002 must all be free for both TCP and UDP.
        // A range running past 65535 is skipped and another is tried.
        if (base + count > 65535)
            continue;
        bool all = true;
        for (int p = base; all && p < base + count; p++)
            all = port_free(SOCK_STREAM, p) && port_free(SOCK_DGRAM, p);
        if (all)
            return base;
    }
    throw std::runtime_error("no free range of ports");
}

NodeGroup::NodeGroup(double deadline_seconds)
    : m_deadline(std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<long>(deadline_seconds * 1000)))
{
}

NodeGroup::~NodeGroup() { killAll(); }

int NodeGroup::start(const NodeLaunch &plan)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = spawnChild(plan.argv, plan.env, plan.cwd, out_pipe[1], err_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Node node;
    node.result.pid = pid;
    node.out_fd = out_pipe[0];
    node.err_fd = err_pipe[0];
    m_nodes.push_back(node);
    return static_cast<int>(m_nodes.size()) - 1;
}

void NodeGroup::signal(int node, int sig)
{
    Node &n = m_nodes[node];
    // No signal is sent once the node is reaped, since its pid may then belong to another process.
    // Only the pid is signalled, not its group.
    if (!n.result.ended)
        kill(n.result.pid, sig);
}

double NodeGroup::secondsLeft() const
{
    return std::chrono::duration<double>(m_deadline - std::chrono::steady_clock::now()).count();
}

bool NodeGroup::finished(const Node &node) const
{
    // A node counts as finished only when it is reaped and both pipes have reached end of file, so
    // none of its output is lost.
    return node.result.ended && node.out_fd < 0 && node.err_fd < 0;
}

void NodeGroup::reap(Node &node, bool block)
{
    if (node.result.ended)
        return;
    int status = 0;
    // With WNOHANG, waitpid returns 0 for a child still running, which leaves the node unchanged.
    pid_t got = waitpid(node.result.pid, &status, block ? 0 : WNOHANG);
    if (got != node.result.pid)
        return;
    node.result.ended = true;
    if (WIFEXITED(status))
        node.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        node.result.signal = WTERMSIG(status);
}

void NodeGroup::pump(int timeout_ms)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<int, bool>> owner; // node, is stdout
    for (size_t i = 0; i < m_nodes.size(); i++) {
        if (m_nodes[i].out_fd >= 0) {
            fds.push_back(pollfd{m_nodes[i].out_fd, POLLIN, 0});
            owner.emplace_back(static_cast<int>(i), true);
        }
        if (m_nodes[i].err_fd >= 0) {
            fds.push_back(pollfd{m_nodes[i].err_fd, POLLIN, 0});
            owner.emplace_back(static_cast<int>(i), false);
        }
    }
    if (!fds.empty()) {
        int n = poll(fds.data(), fds.size(), timeout_ms);
        // A poll that timed out returns 0 and nothing is read. Each ready pipe is read once per
        // pump, up to 8192 bytes.
        for (size_t k = 0; n > 0 && k < fds.size(); k++) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Node &node = m_nodes[owner[k].first];
            char buffer[8192];
            ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[k].fd);
                (owner[k].second ? node.out_fd : node.err_fd) = -1;
                continue;
            }
            (owner[k].second ? node.result.out : node.result.err)
                .append(buffer, static_cast<size_t>(got));
        }
    } else {
        // With no pipe open, this sleeps instead so the callers' loops do not spin.
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    }
    for (Node &node : m_nodes)
        reap(node, false);
}

bool NodeGroup::waitFor(int node, const std::string &text, double seconds)
{
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        // A negative seconds sets no limit of its own; the group deadline still applies.
        if (seconds >= 0 && std::chrono::steady_clock::now() >= give_up)
            return false;
        const NodeResult &r = m_nodes[node].result;
        if (r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos)
            return true;
        if (finished(m_nodes[node]) || secondsLeft() <= 0)
            return false;
        pump(50);
    }
}

bool NodeGroup::waitForExit(int node)
{
    while (!finished(m_nodes[node])) {
        // Returns false at the group deadline without killing the node.
        if (secondsLeft() <= 0)
            return false;
        pump(50);
    }
    return true;
}

void NodeGroup::waitAll()
{
    for (;;) {
        bool all = true;
        for (const Node &node : m_nodes)
            all = all && finished(node);
        if (all)
            return;
        if (secondsLeft() <= 0) {
            killAll();
            return;
        }
        pump(50);
    }
}

void NodeGroup::killAll()
{
    for (Node &node : m_nodes) {
        if (!node.result.ended) {
            // Every node not yet reaped is marked timed out, whatever the reason killAll runs. The
            // blocking reap after SIGKILL collects its status.
            node.result.timed_out = true;
            kill(-node.result.pid, SIGKILL);
            kill(node.result.pid, SIGKILL);
            reap(node, true);
        }
    }
    // What they printed before they ended.
    for (int i = 0; i < 20; i++) {
        bool open = false;
        for (const Node &node : m_nodes)
            open = open || node.out_fd >= 0 || node.err_fd >= 0;
        if (!open)
            break;
        // Up to 20 pumps of 50 ms, about one second, collect what is left in the pipes before they
        // are closed below.
        pump(50);
    }
    for (Node &node : m_nodes) {
        if (node.out_fd >= 0)
            close(node.out_fd);
        if (node.err_fd >= 0)
            close(node.err_fd);
        node.out_fd = node.err_fd = -1;
    }
}

std::string NodeGroup::report() const
{
    std::string text;
    for (size_t i = 0; i < m_nodes.size(); i++) {
        const NodeResult &r = m_nodes[i].result;
        // Each node adds a header such as "--- node 0 (pid 1234, exit 0 signal 0)", followed by
        // its stdout and stderr.
        text +=
            "--- node " + std::to_string(i) + " (pid " + std::to_string(r.pid) +
            (r.ended
                 ? ", exit " + std::to_string(r.exit_code) + " signal " + std::to_string(r.signal)
                 : ", running") +
            (r.timed_out ? ", timed out" : "") + ")\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
    }
    return text;
}

} // namespace zozotest
