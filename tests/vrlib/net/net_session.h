// Networks of our own for the multi-copy tests, and the copies running in
// them. The test process moves into a network namespace of its own (loopback
// up, multicast routed through it), so no packet of a test leaves the
// machine; for the UDP relay each copy gets a namespace of its own, joined
// to the test's by a veth pair, because the relay tells copies apart by
// their address.
#ifndef ZOZO_TESTS_NET_SESSION_H
#define ZOZO_TESTS_NET_SESSION_H

#include "child_process.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nettest {

// Moves the calling thread (and the processes it starts) into a new network
// namespace. False, with the reason, when namespaces cannot be made here.
bool enterPrivateNetwork(std::string *why);

// A namespace held open by a sleeping process, joined to the test's
// namespace by a veth pair: the test's end is 10.77.<n>.1, this end
// 10.77.<n>.2.
class Site {
  public:
    explicit Site(int n);
    ~Site();
    bool ok() const { return m_pid > 0 && m_ok; }
    pid_t holder() const { return m_pid; }
    std::string address() const;      // this site's address
    std::string relayAddress() const; // the test's end of the link

  private:
    int m_n;
    pid_t m_pid = -1;
    bool m_ok = false;
};

// One program started in the background with its own working directory,
// environment and (optionally) a site's namespace; stdout and stderr go to
// files. Ended through its pid by the destructor when still running.
class Process {
  public:
    Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const Site *site = nullptr);
    ~Process();
    // Waits until the process ends, at most `seconds`; false on time-out.
    bool wait(double seconds);
    // Waits until its stdout holds `text`, at most `seconds`.
    bool waitForOutput(const std::string &text, double seconds);
    void kill(int signal);
    bool stopped() const; // stopped by a signal (SIGSTOP)
    void touch(const std::string &name) const { m_dir.write(name, ""); }
    std::string out() const;
    std::string err() const;
    int exitCode() const { return m_status; } // -1 until it ended normally
    int signal() const { return m_signal; }
    pid_t pid() const { return m_pid; }

  private:
    zozotest::TempDir m_dir;
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = -1;
    int m_signal = 0;
};

// Lines of text that start with prefix.
std::vector<std::string> linesStarting(const std::string &text, const std::string &prefix);

// The copies' log lines (net_child.cpp): a line's words; a float as %a
// prints it; a LOCAL line's record as it must arrive at another copy
// (buttons as their low byte, valuators through their one-byte code); the
// "addr pid" id of a LOCAL or USER line. A line too short for what it
// announces throws std::out_of_range, which fails the test.
std::vector<std::string> words(const std::string &line);
std::string hexFloat(float f);
std::string asReceived(const std::string &local);
std::string idOf(const std::string &recordLine);

} // namespace nettest

#endif
