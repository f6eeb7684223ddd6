#pragma once
#include <cstdint>

#include "haptics/internal/ContactEventRing.h"
#include "haptics/internal/DeviceConfig.h"
#include "haptics/internal/ForceSafetyGate.h"
#include "haptics/internal/HapticDevice.h"
#include "haptics/internal/ProxyCoupling.h"
#include "haptics/internal/ProxySolver.h"
#include "haptics/internal/SeqLockCell.h"
#include "haptics/internal/SnapshotPublisher.h"

namespace voxhaptics {

// What the application may ask about the stylus; published once per tick.
struct StylusState {
    Vec3 tip_world_mm;
    Vec3 proxy_world_mm; // the surface contact point
    Vec3 force_device_n; // as sent
    int button = 0;
    std::uint64_t tick = 0;
    // For checks of the proxy's one promise (it never enters a surface it
    // could see): where it started this tick, and the collision snapshot it
    // was moved against.
    Vec3 previous_proxy_world_mm;
    std::uint64_t snapshot_generation = 0;
};

// One servo tick, in phases: read device -> take snapshot -> move proxy ->
// spring force -> safety gate -> write device -> contact changes -> publish.
// Run by the real-time thread or, for deterministic runs, by runServoTicks;
// never by both at once. Never blocks, never allocates.
class ServoTick {
  public:
    ServoTick(SnapshotPublisher &world, ContactEventRing &events, HapticDevice &device,
              SeqLockCell<StylusState> &stylus_state, const DeviceConfig &config);

    void run(std::int64_t lateness_ns) noexcept;
    void restart(); // forces ramp again from zero, proxy re-placed at the tip
    void sendZeroForce() noexcept { device_.writeForce({}); }

    const ForceSafetyGate &gate() const { return gate_; }
    const ProxySolver &solver() const { return solver_; }

  private:
    void reportContactChanges() noexcept;

    SnapshotPublisher &world_;
    ContactEventRing &events_;
    HapticDevice &device_;
    SeqLockCell<StylusState> &stylus_state_;
    ProxySolver solver_;
    ProxyCoupling coupling_;
    ForceSafetyGate gate_;
    StylusSample sample_;
    bool proxy_placed_ = false;
    std::uint64_t tick_ = 0;
    std::uint32_t previous_contacts_[ProxySolver::kMaxPlanes] = {};
    int previous_contact_count_ = 0;
};

} // namespace voxhaptics
