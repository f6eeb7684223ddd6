// A warning that the same cause can repeat many times a second (a newer copy
// sending packets of a type this one does not know, a peer that stops
// reading): the first few occurrences are printed in full, the rest only as
// a count, at most once every ten seconds, so that a flood of bad packets
// does not flood the terminal as well.
//
// Threads: a RepeatedWarning belongs to the one thread that notes it (the
// network thread for every use in the network).
#ifndef ZOZO_NET_REPEATED_WARNING_H
#define ZOZO_NET_REPEATED_WARNING_H

#include <chrono>

namespace zozo::net {

class RepeatedWarning {
  public:
    enum Say { Nothing, InFull, Count };
    static constexpr long kInFull = 5;
    static constexpr double kCountEvery_s = 10.0;

    // One more occurrence: whether to print it in full, print the count of
    // those not printed since (*unsaid), or stay silent.
    Say note(long *unsaid)
    {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (++m_seen <= kInFull) {
            m_saidAt = now;
            return InFull;
        }
        ++m_unsaid;
        if (now - m_saidAt < kCountEvery_s)
            return Nothing;
        *unsaid = m_unsaid;
        m_unsaid = 0;
        m_saidAt = now;
        return Count;
    }

    // The occurrence just noted was the last printed in full.
    bool lastInFull() const { return m_seen == kInFull; }

  private:
    long m_seen = 0;
    long m_unsaid = 0;
    double m_saidAt = 0;
};

} // namespace zozo::net

#endif
