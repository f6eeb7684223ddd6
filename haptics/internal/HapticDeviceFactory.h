#pragma once
#include <iosfwd>
#include <memory>

#include "haptics/internal/DeviceConfig.h"
#include "haptics/internal/HapticDevice.h"

namespace voxhaptics {

// Opens the back end a configuration names. A back end that cannot be used
// (unreadable script) is reported and replaced by the virtual device, so the
// program keeps running without forces it cannot trust.
std::unique_ptr<HapticDevice> makeHapticDevice(const DeviceConfig &config, std::ostream &errors);

} // namespace voxhaptics
