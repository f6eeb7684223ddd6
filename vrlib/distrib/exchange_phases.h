// Clock reads around the steps of one frame exchange, for the benchmark's
// breakdown of where a frame's exchange time goes. Off unless a benchmark
// turns them on: then the master display thread notes the times of its last
// exchange, and reads them back itself after the exchange returns.
#ifndef ZOZO_DISTRIB_EXCHANGE_PHASES_H
#define ZOZO_DISTRIB_EXCHANGE_PHASES_H

#include <atomic>
#include <chrono>

namespace zozo::distrib {

// Master: display-data switch (with the channel -3 lock), filling the
// record, sending it, waiting for every slave's barrier byte, the release.
// Slave: the record (waiting for it and checking it), display-data switch,
// the barrier (its byte sent, the release awaited); the other two unused.
constexpr int kExchangePhases = 5;

struct ExchangePhases {
    double micros[kExchangePhases] = {};
};

// Written by the benchmark before the frames start; read by the exchange.
extern std::atomic<bool> g_timeExchangePhases;
// The master display thread's (the one thread that exchanges frames).
extern ExchangePhases g_lastExchange;

// Notes the time since the last mark as phase `phase`, when timing is on.
class PhaseMarks {
  public:
    PhaseMarks() : m_on(g_timeExchangePhases.load(std::memory_order_relaxed))
    {
        if (m_on)
            m_last = std::chrono::steady_clock::now();
    }
    void mark(int phase)
    {
        if (!m_on)
            return;
        const auto now = std::chrono::steady_clock::now();
        g_lastExchange.micros[phase] =
            std::chrono::duration<double, std::micro>(now - m_last).count();
        m_last = now;
    }

  private:
    bool m_on;
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace zozo::distrib

#endif
