#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace voxhaptics {

// A small record passed between threads without locks: one writer at a time
// stores whole values, any number of readers load whole values. Readers never
// see a torn value; tryLoad() gives up after a few attempts instead of waiting
// for a writer that was preempted mid-store (the servo thread uses that).
// The payload is kept in atomic words so the exchange is race-free by the
// memory model, not only in practice.
template <class T> class SeqLockCell {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

  public:
    SeqLockCell() { store(T{}); }
    explicit SeqLockCell(const T &initial) { store(initial); }

    void store(const T &value)
    {
        std::uint64_t buf[kWords] = {};
        std::memcpy(buf, &value, sizeof(T));
        const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            words_[i].store(buf[i], std::memory_order_relaxed);
        sequence_.store(s + 2, std::memory_order_release);
    }

    bool tryLoad(T &out, int attempts = 4) const
    {
        std::uint64_t buf[kWords];
        while (attempts-- > 0) {
            const std::uint32_t s1 = sequence_.load(std::memory_order_acquire);
            if (s1 & 1u)
                continue;
            for (std::size_t i = 0; i < kWords; ++i)
                buf[i] = words_[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == s1) {
                std::memcpy(&out, buf, sizeof(T));
                return true;
            }
        }
        return false;
    }

    T load() const
    {
        T out{};
        while (!tryLoad(out, 64)) {
        }
        return out;
    }

  private:
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint64_t> words_[kWords];
};

} // namespace voxhaptics
