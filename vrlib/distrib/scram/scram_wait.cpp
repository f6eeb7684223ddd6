// Futex sleeps and wake-ups on words of the Scramnet block.
#include "distrib/scram/scram_wait.h"

#include <climits>
#include <ctime>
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
