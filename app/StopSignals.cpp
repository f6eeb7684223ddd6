#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

// Written by the signal handler (whichever thread the kernel picks), read by
// the application thread; lock-free, so the handler may touch it.
std::atomic<int> stop_signal{0};
std::atomic<long> first_at_s{0}; // CLOCK_MONOTONIC seconds of the first signal
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the signal handler needs lock-free words");

long monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return long(now.tv_sec);
}

void onStopSignal(int signal)
{
    const int saved_errno = errno;
    int expected = 0;
    if (stop_signal.compare_exchange_strong(expected, signal)) {
        first_at_s.store(monotonicSeconds());
    } else if (monotonicSeconds() - first_at_s.load() >= StopSignals::kHardStopSeconds) {
        static const char message[] = "voxmold: stopped again while stopping: ending at once, "
                                      "scene.iv not written\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(128 + signal);
    }
    errno = saved_errno;
}

} // namespace

void StopSignals::install()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' blocking calls go on after the handler instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignals::requested() { return stop_signal.load(); }

void StopSignals::reset()
{
    stop_signal.store(0);
    first_at_s.store(0);
}
