#pragma once
#include <cstdint>

#include "haptics/internal/Affine3.h"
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
    // Presses of the button remembered with their place, so that a press
    // the application thread did not see while it lasted still reaches it.
    static constexpr int kPressMemory = 16;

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
    // Presses of the button so far, counted in the tick that saw them, and
    // where the tip was (world) at the latest kPressMemory of them: press n
    // (from 1) at press_world_mm[(n - 1) % kPressMemory].
    std::uint64_t presses = 0;
    Vec3 press_world_mm[kPressMemory];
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
    void notePresses(const Affine3 &world_from_device, const Vec3 &tip) noexcept;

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
    // Presses: what the device had counted and whether the button was down
    // at the latest tick; the count and places published in StylusState.
    std::uint32_t device_presses_ = 0;
    bool button_down_ = false;
    std::uint64_t presses_ = 0;
    Vec3 press_world_mm_[StylusState::kPressMemory];
};

} // namespace voxhaptics
