#pragma once
#include "haptics/VirtualStylus.h"
#include "haptics/internal/HapticDevice.h"

namespace voxhaptics {

// Back end "virtual": the stylus is wherever its VirtualStylus says.
class VirtualHapticDevice : public HapticDevice {
  public:
    // The stylus lives as long as the process; presses made on it before
    // this device existed are not the device's.
    explicit VirtualHapticDevice(VirtualStylus &stylus)
        : stylus_(stylus), presses_before_(stylus.presses())
    {
    }
    bool read(StylusSample &out) noexcept override
    {
        VirtualStylus::Pose pose;
        if (stylus_.tryReadPose(pose)) {
            out.position_mm = pose.position_mm;
            out.button = pose.button;
            out.presses = pose.presses - presses_before_;
            out.press_position_mm = pose.press_position_mm;
        }
        // A setter caught mid-store only delays the new pose by one tick.
        return true;
    }
    void writeForce(const Vec3 &force_n) noexcept override { stylus_.publishForce(force_n); }
    const char *backendName() const noexcept override { return "virtual"; }

  private:
    VirtualStylus &stylus_;
    const std::uint32_t presses_before_;
};

} // namespace voxhaptics
