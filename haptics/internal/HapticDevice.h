#pragma once
#include "haptics/internal/Vec3.h"

namespace voxhaptics {

struct StylusSample {
    Vec3 position_mm; // device frame
    bool button = false;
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
