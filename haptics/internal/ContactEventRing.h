#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace voxhaptics {

struct ContactEvent {
    std::uint32_t shape_id;
    std::int32_t event_id; // gstShape::TOUCHED or gstShape::UNTOUCHED
};

// Contact changes from the servo thread (the one producer) to updateEvents
// (consumers take turns under the scene-graph lock). Fixed capacity: when the
// application stops draining, new events are counted and dropped rather than
// making the servo thread wait or allocate.
class ContactEventRing {
  public:
    static constexpr std::uint32_t kCapacity = 4096;

    bool push(const ContactEvent &e)
    {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[head % kCapacity] = e;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    bool pop(ContactEvent &out)
    {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return false;
        out = slots_[tail % kCapacity];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::array<ContactEvent, kCapacity> slots_{};
    std::atomic<std::uint32_t> head_{0};    // written by the producer
    std::atomic<std::uint32_t> tail_{0};    // written by the consumer
    std::atomic<std::uint64_t> dropped_{0}; // written by the producer
};

} // namespace voxhaptics
