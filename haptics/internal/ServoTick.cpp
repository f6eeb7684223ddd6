/*
 * Runs one servo tick from the device read to the published stylus state, holding the collision
 * snapshot only between acquire and release. Between calls the object keeps the last good sample,
 * whether the proxy has been placed, the tick count and the previous tick's contacts.
 */
#include "haptics/internal/ServoTick.h"

#include "haptics/gstShape.h"

#include <cmath>

namespace voxhaptics {

namespace {
// Converts the config's milliseconds and microseconds into ticks and nanoseconds. For example, a
// 200 ms ramp at a 1000 us period gives 200 ramp ticks, and the silent limit is never below one
// tick.
ForceSafetyGate::Limits limitsFrom(const DeviceConfig &c)
{
    ForceSafetyGate::Limits l;
    l.max_force_n = c.max_force_n;
    l.late_limit_ns = std::int64_t(c.late_limit_us) * 1000;
    l.ramp_ticks = c.force_ramp_ms * 1000 / c.period_us;
    l.recovery_ramp_ticks = c.recovery_ramp_ms * 1000 / c.period_us;
    l.period_ns = std::int64_t(c.period_us) * 1000;
    l.outage_limit_ns = std::int64_t(c.outage_limit_ms) * 1'000'000;
    l.silent_limit_ticks = std::max(1, c.silent_limit_ms * 1000 / c.period_us);
    return l;
}
SurfaceMaterial materialFrom(const DeviceConfig &c)
{
    SurfaceMaterial m;
    m.stiffness_n_per_mm = std::min(c.stiffness_n_per_mm, c.max_stiffness_n_per_mm);
    m.damping_n_s_per_mm = c.damping_n_s_per_mm;
    return m;
}
} // namespace

ServoTick::ServoTick(SnapshotPublisher &world, ContactEventRing &events, HapticDevice &device,
                     SeqLockCell<StylusState> &stylus_state, const DeviceConfig &config)
    : world_(world), events_(events), device_(device), stylus_state_(stylus_state),
      coupling_(materialFrom(config), config.period_us * 1e-6, config.max_force_n),
      gate_(limitsFrom(config))
{
}

void ServoTick::restart()
{
    proxy_placed_ = false;
    coupling_.reset();
    gate_.restartRamp();
}

void ServoTick::run(std::int64_t lateness_ns) noexcept
{
    // A position that is not a number is no sample: the last one stands in
    // for it, and the gate counts the tick as silent.
    StylusSample fresh = sample_;
    // Reading into a copy keeps the last good sample in sample_ when the device does not answer or
    // gives a non-finite position.
    bool answered = device_.read(fresh);
    if (answered && std::isfinite(fresh.position_mm.x) && std::isfinite(fresh.position_mm.y) &&
        std::isfinite(fresh.position_mm.z))
        sample_ = fresh;
    else
        answered = false;

    const CollisionSnapshot *world = world_.acquire();
    const Affine3 &world_from_device = world->world_from_device;
    const Vec3 tip = world_from_device.apply(sample_.position_mm);
    if (!proxy_placed_) {
        // Start where the tip is: a stylus already inside material feels
        // nothing until it comes out, instead of being thrown out of it.
        solver_.reset(tip);
        proxy_placed_ = true;
    }
    // Taken before update so the published state holds both ends of this tick's proxy move.
    const Vec3 previous_proxy = solver_.proxy();
    // Copied before release, after which world must not be read.
    const std::uint64_t generation = world->generation;
    solver_.update(*world, tip);
    const Vec3 force_world = coupling_.force_n(solver_.proxy(), tip);
    // A singular placement (a zero scale somewhere above the device node)
    // has no device frame to express the force in: nothing is sent.
    Vec3 force_device;
    // Only the direction is mapped through the inverse placement and the world-frame length is put
    // back. A scaled placement therefore turns the force without scaling it.
    if (world->device_placement_invertible)
        force_device =
            normalized(world->device_from_world.applyLinear(force_world)) * length(force_world);
    world_.release();

    // The gate is told how late this tick is and whether the device answered, and it chooses what
    // is actually sent.
    const Vec3 sent = gate_.apply(force_device, lateness_ns, answered);
    device_.writeForce(sent);

    // Done after writeForce, so event bookkeeping does not delay this tick's force.
    reportContactChanges();
    StylusState state;
    state.tip_world_mm = tip;
    state.proxy_world_mm = solver_.proxy();
    state.force_device_n = sent;
    state.button = sample_.button ? 1 : 0;
    state.tick = ++tick_;
    state.previous_proxy_world_mm = previous_proxy;
    state.snapshot_generation = generation;
    stylus_state_.store(state);
}

// Diffs this tick's contact shapes against the previous tick's: a shape that is gone pushes
// UNTOUCHED and a new one pushes TOUCHED. For example, previous {4, 7} and now {7, 9} push
// UNTOUCHED 4, then TOUCHED 9. Each list holds at most kMaxPlanes ids.
void ServoTick::reportContactChanges() noexcept
{
    const int n = solver_.contactCount();
    auto contains = [](const std::uint32_t *ids, int count, std::uint32_t id) {
        for (int i = 0; i < count; ++i)
            if (ids[i] == id)
                return true;
        return false;
    };
    for (int i = 0; i < previous_contact_count_; ++i) {
        bool still = false;
        for (int j = 0; j < n; ++j)
            still = still || solver_.contactShape(j) == previous_contacts_[i];
        if (!still)
            events_.push({previous_contacts_[i], gstShape::UNTOUCHED});
    }
    for (int j = 0; j < n; ++j)
        if (!contains(previous_contacts_, previous_contact_count_, solver_.contactShape(j)))
            events_.push({solver_.contactShape(j), gstShape::TOUCHED});
    previous_contact_count_ = n;
    for (int j = 0; j < n; ++j)
        previous_contacts_[j] = solver_.contactShape(j);
}

} // namespace voxhaptics
