// Waiting on peers and giving up on them. Every wait of a running node on a
// peer has a deadline (the peer timeout) and can be woken when the node
// exits; a peer that fails ends this node with one message that names it.
#ifndef ZOZO_DISTRIB_PEER_H
#define ZOZO_DISTRIB_PEER_H

#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>

namespace zozo::distrib {

using Clock = std::chrono::steady_clock;

// A slave's peer deadlines are renewed while the master makes progress on
// any channel: a display-data pass longer than the peer timeout holds the
// master's frame exchange back, but the data arriving shows the master is
// alive. On the master every slave answers for itself.
struct Deadline {
    bool bounded = false;
    bool renewable = false;         // a slave's wait on its master
    mutable Clock::time_point at{}; // moved on when a renewable deadline is renewed

    static Deadline peer(); // now + the peer timeout
    static Deadline none(); // start-up waits: until woken
    static Deadline after(double seconds);
    bool passed() const;
};

// A slave heard from its master (data arrived on some channel).
void heardFromMaster();
// Data arrived on a peer's socket: on a slave, heardFromMaster.
void dataArrived();

// While one lives, Deadline::peer() on this thread means no deadline: for the
// waits that may last as long as the run (a slave's administration thread
// waiting for the master's next message) and the start barrier, which
// follows the slowest node's start-up.
class UnboundedWaits {
  public:
    UnboundedWaits();
    ~UnboundedWaits();
    UnboundedWaits(const UnboundedWaits &) = delete;
    UnboundedWaits &operator=(const UnboundedWaits &) = delete;

  private:
    bool m_was;
};

// While one lives, every wait of this thread on a peer also ends, as if
// woken, once the runtime's Quit flag is set. For a thread that ZOZOHalt
// joins before the node wakes its waits: the thread that hands the
// networked-user id over on channel -4 may otherwise wait at exit for slave
// nodes that will never come.
class QuitEndsWaits {
  public:
    QuitEndsWaits();
    ~QuitEndsWaits();
    QuitEndsWaits(const QuitEndsWaits &) = delete;
    QuitEndsWaits &operator=(const QuitEndsWaits &) = delete;

  private:
    bool m_was;
};

// While one lives, a start-up wait of this thread that goes on says what it
// waits for and where: every kReportSeconds one line on standard error,
// "VURE: <function>: still waiting for <what> (<n> s so far)". The waits of
// waitFor report by themselves; other waits call due() as they go.
class StartupWait {
  public:
    static constexpr double kReportSeconds = 10.0;
    StartupWait(const char *function, std::function<std::string()> what);
    ~StartupWait();
    StartupWait(const StartupWait &) = delete;
    StartupWait &operator=(const StartupWait &) = delete;

    // Prints the line when it is due. Returns the time of the next one.
    Clock::time_point due();
    // The wait went forward: the next line comes a whole period later.
    void progress();
    // This thread's innermost, or null.
    static StartupWait *current();

  private:
    const char *m_function;
    std::function<std::string()> m_what;
    Clock::time_point m_start;
    Clock::time_point m_next;
    StartupWait *m_outer;
};

enum class Wait { Ready, TimedOut, Woken };

// Waits until one of the n descriptors shows one of its events (also error
// or hang-up), the deadline passes, or the node's wake descriptor fires.
// Interrupted waits are resumed. revents of fds[] tell which one is ready.
Wait waitFor(pollfd *fds, int n, const Deadline &deadline);
Wait waitFor(int fd, short events, const Deadline &deadline);

// A read may wait inside the receive call itself instead of polling the
// socket and the wake descriptor first and reading after: one system call
// per message where the poll took three. The socket's receive timeout,
// kReceiveSliceMillis, bounds each such call, after which the reader looks
// at its deadline and at the node's exit; a peer that ends is seen at once
// (end of stream, or the error its closed port sends back).
constexpr int kReceiveSliceMillis = 50;
// Gives a socket that receive timeout. Every socket a blocking read is
// done on must have it.
void setReceiveSlice(int fd);
// Whether this thread's wait with this deadline may block in the call: it is
// bounded, it is no start-up wait that reports (StartupWait) or must end
// with Quit (QuitEndsWaits), and the node has not been woken for its exit.
bool mayBlockInCall(const Deadline &deadline);
// wakeAll has been called (the node is exiting).
bool wokenForExit();

// The node is ending its run: peers going away from now on are no error.
// Also true on a thread inside QuitEndsWaits once Quit is set, so that its
// idle waits (opening a channel) end too.
bool shuttingDown();
void beginShutdown();
// Wakes every wait on a peer, for good (used when the node exits).
void wakeAll();
void setWakeDescriptor(int fd);

// What the transports print before they name the peer: their own message
// and the failed system call with its error, where there is one.
struct Report {
    const char *headline = nullptr; // a complete line, with its newline
    const char *call = nullptr;     // printed as perror would: "call: error"
    int error = 0;
};

// A peer failed on a channel. While the node is shutting down this returns
// and the caller reports nothing (it returns 0). Otherwise one message naming
// the function, the peer (node id, host:port; a negative node stands for
// "the slave nodes"), the channel and why, and the whole process ends with
// status 1: display threads in a barrier and the application thread
// included.
void peerFailed(const char *function, int channel, int node, const std::string &why,
                const Report &report = Report{});

// A fatal condition that is not a peer's (a bad configuration at open, a
// socket that cannot be made): the message, then the process ends with 1.
[[noreturn]] void endNode(const std::string &message);
// The whole process ends now with `status`, without a message of its own
// (the caller said why), everything printed so far flushed.
[[noreturn]] void endNodeWithStatus(int status);

// "node(s) 1, 3" for the ids in 1 .. numNodes - 1 that have(id) is false for.
std::string missingNodes(int numNodes, const std::function<bool(int)> &have);

// "host:port" of an IPv4 socket address.
std::string describe(const sockaddr_in &address);
// The peer timeout as printed: "10.0 s".
std::string timeoutText();

} // namespace zozo::distrib

#endif
