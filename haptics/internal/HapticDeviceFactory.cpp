/*
 * Turns a DeviceConfig into an open back end. The script back end loads its file first and falls
 * back to the virtual device if loading fails. The bridge uses the configured socket or the
 * default path. Every other case gets the virtual device for this device name.
 */
#include "haptics/internal/HapticDeviceFactory.h"

#include <ostream>

#include "haptics/VirtualStylus.h"
#include "haptics/internal/BridgeHapticDevice.h"
#include "haptics/internal/BridgeSocket.h"
#include "haptics/internal/ScriptedHapticDevice.h"
#include "haptics/internal/VirtualHapticDevice.h"

namespace voxhaptics {

std::unique_ptr<HapticDevice> makeHapticDevice(const DeviceConfig &config, std::ostream &errors)
{
    if (config.backend == "script") {
        StylusScript script;
        // period_us / 1000.0 converts the tick period to milliseconds, e.g. 1000 µs gives 1.0.
        if (script.load(config.script_path, errors))
            return std::make_unique<ScriptedHapticDevice>(std::move(script),
                                                          config.period_us / 1000.0);
        errors << "ERROR: (gstPHANToM) device \"" << config.device_name
               << "\": stylus script unusable, using the virtual device\n";
    } else if (config.backend == "bridge") {
        return std::make_unique<BridgeHapticDevice>(
            config.socket_path.empty() ? defaultBridgeSocketPath() : config.socket_path, errors);
    }
    // Reached for the virtual back end and after a script fails to load.
    return std::make_unique<VirtualHapticDevice>(VirtualStylus::forDevice(config.device_name));
}

} // namespace voxhaptics
