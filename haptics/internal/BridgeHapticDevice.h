#pragma once
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "haptics/internal/HapticDevice.h"

namespace voxhaptics {

// Back end "bridge": stylus states and forces travel to and from an outside
// driver process (tools/hapticbridge stands in for one) over a Unix socket;
// see BridgeProtocol.h. All socket calls are non-blocking: a tick without a
// fresh state counts as the device not answering, a lost driver is retried
// every half second without ever stopping the servo loop. A driver that runs
// as another user is refused: whoever can put a socket on the path must not
// be able to move this user's stylus or read its forces.
class BridgeHapticDevice : public HapticDevice {
  public:
    BridgeHapticDevice(std::string socket_path, std::ostream &errors);
    ~BridgeHapticDevice() override;

    bool read(StylusSample &out) noexcept override;
    void writeForce(const Vec3 &force_n) noexcept override;
    const char *backendName() const noexcept override { return "bridge"; }

    bool connected() const { return fd_.load() >= 0; }
    std::uint64_t rejectedRecords() const { return rejected_.load(); }

    // The user id of the last driver refused for running as another user,
    // or -1.
    long refusedPeerUid() const { return refused_uid_.load(); }

  private:
    enum class Attempt { kConnected, kNobody, kRefused };
    Attempt connectNow() noexcept;
    void reportRefusalFromTick() noexcept;

    std::string socket_path_;
    std::atomic<int> fd_{-1}; // owned by the thread running ticks
    // Written by the thread connecting (the constructor's, then the one
    // running ticks); read by anyone.
    std::atomic<long> refused_uid_{-1};
    std::uint64_t ticks_since_attempt_ = 0;
    std::uint64_t force_seq_ = 0;
    std::atomic<std::uint64_t> rejected_{0}; // written by ticks, read by anyone
};

} // namespace voxhaptics
