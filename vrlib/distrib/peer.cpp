// Peer waits, the peer timeout and the one way a node gives up: a message,
// then the whole process ends. Ending the process (rather than only the
// thread that noticed) is what keeps a dead peer from hanging anything: the
// other threads may be blocked in a barrier or a socket read of their own.
// Every System V object of the runtime is already marked for removal, so
// nothing outlives the process.
#include "distrib/peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "distrib/distrib.h"

namespace zozo::distrib {

namespace {

constexpr double kDefaultTimeoutSeconds = 10.0;

// Set by ZOZODistribSetTimeout or from the environment at configuration;
// read by every wait.
std::atomic<double> timeout_seconds{kDefaultTimeoutSeconds};

std::atomic<bool> shutting_down{false};
std::atomic<int> wake_fd{-1};
std::atomic<bool> giving_up{false};
// Set by wakeAll, cleared when a new wake descriptor is set; read by the
// reads that block in the receive call.
std::atomic<bool> woken_for_exit{false};

// Steady-clock nanoseconds of the last data from the master (slaves only);
// written by every thread that reads from it, read by every deadline.
std::atomic<long long> master_heard_ns{0};

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

bool on_slave()
{
    _ZOZOdistribdata *d = record();
    return d && !d->master();
}

thread_local bool unbounded = false;
thread_local bool quit_ends_waits = false;

// A thread inside QuitEndsWaits looks at Quit at least this often.
constexpr int kQuitLookMillis = 50;

bool quit_ends_this_wait() { return quit_ends_waits && ZOZOQuitRequested(); }

// The first thread to give up reports and ends the process; any other one
// that fails at the same moment waits here to be ended with it, silently.
// Quit is not set: the process ends at once anyway, and a thread that saw
// Quit meanwhile would leave on its own (an application thread might even
// end the process through ZOZOExit with status 0 before this one ends it
// with 1).
[[noreturn]] void end_process(const std::string &message)
{
    if (giving_up.exchange(true)) {
        for (;;)
            pause();
    }
    ZOZOFPrintf(stderr, "%s", message.c_str());
    fflush(nullptr);
    _exit(1);
}

} // namespace

Deadline Deadline::peer()
{
    if (unbounded)
        return none();
    Deadline d = after(timeout_seconds.load());
    d.renewable = on_slave();
    return d;
}

bool Deadline::passed() const
{
    if (!bounded)
        return false;
    const Clock::time_point now = Clock::now();
    if (now < at)
        return false;
    if (!renewable)
        return true;
    const Clock::time_point renewed =
        Clock::time_point(std::chrono::nanoseconds(master_heard_ns.load())) +
        std::chrono::microseconds(static_cast<long long>(timeout_seconds.load() * 1e6));
    if (renewed <= now)
        return true;
    at = renewed;
    return false;
}

void heardFromMaster() { master_heard_ns.store(now_ns()); }

UnboundedWaits::UnboundedWaits() : m_was(unbounded) { unbounded = true; }

UnboundedWaits::~UnboundedWaits() { unbounded = m_was; }

QuitEndsWaits::QuitEndsWaits() : m_was(quit_ends_waits) { quit_ends_waits = true; }

QuitEndsWaits::~QuitEndsWaits() { quit_ends_waits = m_was; }

Deadline Deadline::none() { return Deadline{}; }

Deadline Deadline::after(double seconds)
{
    Deadline d;
    d.bounded = true;
    d.at = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    return d;
}

namespace {
thread_local StartupWait *innermost_startup_wait = nullptr;

std::chrono::steady_clock::duration report_period()
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(StartupWait::kReportSeconds));
}
} // namespace

StartupWait::StartupWait(const char *function, std::function<std::string()> what)
    : m_function(function), m_what(std::move(what)), m_start(Clock::now()),
      m_next(m_start + report_period()), m_outer(innermost_startup_wait)
{
    innermost_startup_wait = this;
}

StartupWait::~StartupWait() { innermost_startup_wait = m_outer; }

StartupWait *StartupWait::current() { return innermost_startup_wait; }

Clock::time_point StartupWait::due()
{
    const Clock::time_point now = Clock::now();
    if (now >= m_next) {
        const double waited = std::chrono::duration<double>(now - m_start).count();
        ZOZOFPrintf(stderr, "VURE: %s: still waiting for %s (%.0f s so far)\n", m_function,
                    m_what().c_str(), waited);
        m_next = now + report_period();
    }
    return m_next;
}

void StartupWait::progress() { m_next = Clock::now() + report_period(); }

Wait waitFor(pollfd *fds, int n, const Deadline &deadline)
{
    pollfd all[ZOZO_DISTRIB_MAX_NODES + 2];
    if (n > ZOZO_DISTRIB_MAX_NODES + 1)
        n = ZOZO_DISTRIB_MAX_NODES + 1;
    for (;;) {
        for (int i = 0; i < n; i++) {
            all[i] = fds[i];
            all[i].revents = 0;
        }
        int count = n;
        int wake = wake_fd.load();
        if (wake >= 0)
            all[count++] = pollfd{wake, POLLIN, 0};
        int ms = -1;
        if (deadline.bounded) {
            if (deadline.passed())
                return Wait::TimedOut;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
            if (left.count() <= 0)
                return Wait::TimedOut;
            ms = left.count() > 1000000 ? 1000000 : static_cast<int>(left.count()) + 1;
        }
        if (quit_ends_waits) {
            if (quit_ends_this_wait())
                return Wait::Woken;
            if (ms < 0 || ms > kQuitLookMillis)
                ms = kQuitLookMillis;
        }
        if (StartupWait *report = innermost_startup_wait) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(report->due() - Clock::now());
            int until_report = static_cast<int>(left.count()) + 1;
            if (ms < 0 || ms > until_report)
                ms = until_report;
        }
        int ready = poll(all, static_cast<nfds_t>(count), ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::TimedOut; // poll itself failed: treat as no answer in time
        }
        if (wake >= 0 && all[count - 1].revents)
            return Wait::Woken;
        if (ready == 0)
            continue; // the deadline check above decides
        bool data = false;
        for (int i = 0; i < n; i++) {
            fds[i].revents = all[i].revents;
            data = data || (all[i].revents & POLLIN);
        }
        // A slave's every socket leads to its master.
        if (data && on_slave())
            heardFromMaster();
        return Wait::Ready;
    }
}

Wait waitFor(int fd, short events, const Deadline &deadline)
{
    pollfd p{fd, events, 0};
    return waitFor(&p, 1, deadline);
}

bool shuttingDown() { return shutting_down.load() || quit_ends_this_wait(); }

void beginShutdown() { shutting_down.store(true); }

void setWakeDescriptor(int fd)
{
    if (fd >= 0)
        woken_for_exit.store(false);
    wake_fd.store(fd);
}

void setReceiveSlice(int fd)
{
    timeval slice{0, kReceiveSliceMillis * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
}

bool mayBlockInCall(const Deadline &deadline)
{
    return deadline.bounded && !quit_ends_waits && innermost_startup_wait == nullptr &&
           !woken_for_exit.load(std::memory_order_relaxed);
}

bool wokenForExit() { return woken_for_exit.load(); }

void dataArrived()
{
    if (on_slave())
        heardFromMaster();
}

void wakeAll()
{
    woken_for_exit.store(true);
    int fd = wake_fd.load();
    if (fd < 0)
        return;
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n; // an eventfd only refuses when its counter is full: it is set already
}

void peerFailed(const char *function, int channel, int node, const std::string &why,
                const Report &report)
{
    if (shutting_down.load())
        return;
    std::string text;
    if (report.headline)
        text += report.headline;
    if (report.call)
        text += std::string(report.call) + ": " + std::strerror(report.error) + "\n";
    std::string who = node < 0 ? std::string("the slave nodes") : "node " + std::to_string(node);
    if (_ZOZOdistribdata *d = record()) {
        if (validChannel(channel) && node >= 0 && node < ZOZO_DISTRIB_MAX_NODES) {
            const std::string &name = d->channel(channel).peerName[node];
            if (!name.empty())
                who += " (" + name + ")";
        }
    }
    char line[512];
    std::snprintf(line, sizeof line, "VURE ERROR (%s): %s on channel %d: %s; ending this node\n",
                  function, who.c_str(), channel, why.c_str());
    end_process(text + line);
}

void endNode(const std::string &message) { end_process(message); }

void endNodeWithStatus(int status)
{
    if (giving_up.exchange(true)) {
        for (;;)
            pause();
    }
    fflush(nullptr);
    _exit(status);
}

std::string missingNodes(int numNodes, const std::function<bool(int)> &have)
{
    std::string ids;
    int count = 0;
    for (int id = 1; id < numNodes; id++)
        if (!have(id)) {
            ids += (count++ ? ", " : " ") + std::to_string(id);
        }
    return (count == 1 ? "slave node" : "slave nodes") + ids;
}

std::string describe(const sockaddr_in &address)
{
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string timeoutText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", timeout_seconds.load());
    return text;
}

} // namespace zozo::distrib

extern "C" {

void ZOZODistribSetTimeout(double seconds)
{
    if (!(seconds > 0.0) || !std::isfinite(seconds)) {
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZODistribSetTimeout): %g is not a time in seconds; "
                    "keeping %s\n",
                    seconds, zozo::distrib::timeoutText().c_str());
        return;
    }
    zozo::distrib::timeout_seconds.store(seconds);
}

double ZOZODistribGetTimeout(void) { return zozo::distrib::timeout_seconds.load(); }

} // extern "C"
