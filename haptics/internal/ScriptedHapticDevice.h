#pragma once
#include <atomic>
#include <cstdint>

#include "haptics/internal/HapticDevice.h"
#include "haptics/internal/StylusScript.h"

namespace voxhaptics {

// Back end "script": replays a StylusScript, one period per read(), so a run
// is the same every time whether the ticks come from the real-time loop or
// from gstScene::runServoTicks.
class ScriptedHapticDevice : public HapticDevice {
  public:
    ScriptedHapticDevice(StylusScript script, double period_ms)
        : script_(std::move(script)), period_ms_(period_ms)
    {
    }
    bool read(StylusSample &out) noexcept override
    {
        script_.sample(double(tick_) * period_ms_, out.position_mm, out.button);
        ++tick_;
        return true;
    }
    void writeForce(const Vec3 &force_n) noexcept override { last_force_n_ = force_n; }
    const char *backendName() const noexcept override { return "script"; }

    std::uint64_t ticksPlayed() const { return tick_; }
    Vec3 lastForce_n() const { return last_force_n_; }

  private:
    StylusScript script_;
    double period_ms_;
    // Touched only by whichever thread runs the ticks.
    std::uint64_t tick_ = 0;
    Vec3 last_force_n_;
};

} // namespace voxhaptics
