// Futex sleeps and wake-ups on words of the Scramnet block.
#include "distrib/scram/scram_wait.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zozo::scram {

void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

namespace {

// Written by whichever thread looks first once the last look is 20 ms old;
// relaxed: a stale answer only makes one wait spin or sleep.
std::atomic<long long> next_look_ns{0};
std::atomic<bool> spare{false};

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The runnable threads of the machine, the fourth field of /proc/loadavg
// ("running/total"); -1 when it cannot be read.
int runnableThreads()
{
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    double a, b, c;
    int running = -1, total = 0;
    if (std::sscanf(text, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5)
        return -1;
    return running;
}

} // namespace

bool coresToSpare()
{
    const long long now = now_ns();
    long long next = next_look_ns.load(std::memory_order_relaxed);
    if (now >= next &&
        next_look_ns.compare_exchange_strong(next, now + 20000000, std::memory_order_relaxed)) {
        static const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        const int running = runnableThreads();
        spare.store(running > 0 && running <= cores, std::memory_order_relaxed);
    }
    return spare.load(std::memory_order_relaxed);
}

// Not FUTEX_PRIVATE_FLAG: the word is shared with other processes.
void sleepOnWord(const uint32_t *word, uint32_t expected, std::chrono::microseconds slice)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(slice.count() / 1000000);
    timeout.tv_nsec = static_cast<long>(slice.count() % 1000000) * 1000;
    syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void wakeWord(const uint32_t *word, int count)
{
    syscall(SYS_futex, word, FUTEX_WAKE, count < 1 ? INT_MAX : count, nullptr, nullptr, 0);
}

} // namespace zozo::scram
