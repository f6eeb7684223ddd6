// Helpers for the threaded synchronisation tests: waiting for another thread
// to reach a state without timing assumptions beyond a generous deadline.
#ifndef ZOZO_TESTS_CORE_IPC_WAIT_H
#define ZOZO_TESTS_CORE_IPC_WAIT_H

#include <chrono>
#include <thread>

// Polls `done` until it holds or ten seconds pass; returns its last value.
template <class Pred> bool eventually(Pred done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives a thread that should stay blocked time to (wrongly) get through.
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

#endif
