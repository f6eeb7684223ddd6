#pragma once
#include <iosfwd>
#include <string>

namespace voxhaptics {

// Settings of one named device, from etc/haptics.conf (or the file named by
// VOXMOLD_HAPTICS_CONF) and VOXMOLD_HAPTIC_DEVICE. See docs/haptics.md.
struct DeviceConfig {
    std::string device_name;
    std::string backend = "virtual"; // virtual | script | bridge
    std::string script_path;
    std::string socket_path; // empty: defaultBridgeSocketPath()
    // xMin, xMax, yMin, yMax, zMin, zMax: a PHANToM Desktop's reach.
    int workspace_mm[6] = {-80, 80, -60, 60, -50, 50};
    double max_force_n = 3.3;
    double max_stiffness_n_per_mm = 1.0;
    double stiffness_n_per_mm = 0.8;
    double damping_n_s_per_mm = 0.0;
    int period_us = 1000;
    int force_ramp_ms = 500;   // at a start and after an outage
    int recovery_ramp_ms = 5;  // after a brief fault (a late tick, a short silence)
    int outage_limit_ms = 100; // zero force this long in a row is an outage
    int late_limit_us = 2000;
    int silent_limit_ms = 5;
    bool realtime_priority = true;
    int wake_early_us = 100; // SCHED_FIFO only: wake this early, wait out the rest
    bool print_stats_at_stop = false;
    // Desk input (voxmold feeding the virtual device from the simulated
    // wand): how far past the contact point the simulated hand pushes the
    // tip, and how fast it follows material that the tool removes.
    double desk_hand_depth_mm = 0.8;
    double desk_hand_sink_mm_per_s = 1.0;
};

// Parses configuration text. Problems are reported one line each on `errors`
// ("<source>:<line>: ..."); the offending line is skipped, never fatal.
// Sections are "[device name]"; keys before any section apply to every device.
DeviceConfig parseDeviceConfig(const std::string &device_name, std::istream &text,
                               const std::string &source, std::ostream &errors);

// The configuration of a device as the program sees it: built-in defaults,
// then the configuration file, then the environment.
DeviceConfig loadDeviceConfig(const std::string &device_name, std::ostream &errors);

} // namespace voxhaptics
