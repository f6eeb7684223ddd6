#pragma once
#include <cstdint>

#include "haptics/internal/Vec3.h"

namespace voxhaptics {

struct StylusSample {
    Vec3 position_mm; // device frame
    bool button = false;
    // A device that can be pressed and released between two reads (the
    // virtual one, fed by other threads) counts its presses itself: the
    // presses since the device was made, and where the tip was at the latest one
    // (device frame). Devices read faster than a hand can press leave both
    // alone; the servo tick then takes the button's rising edge as the press.
    std::uint32_t presses = 0;
    Vec3 press_position_mm;
};

// One back end of the stylus. read() and writeForce() are called once per
// servo tick from the servo thread and must neither block nor allocate.
class HapticDevice {
  public:
    virtual ~HapticDevice() = default;
    // False when the device gave no fresh sample this tick (`out` then keeps
    // the last one); the force gate turns a run of those into zero force.
    virtual bool read(StylusSample &out) noexcept = 0;
    virtual void writeForce(const Vec3 &force_n) noexcept = 0;
    virtual const char *backendName() const noexcept = 0;
};

} // namespace voxhaptics
