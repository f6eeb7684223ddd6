/*
 * Builds a DeviceConfig from built-in defaults, an INI-style text file and environment variables,
 * in that order of precedence. parseDeviceConfig reads the text one line at a time. It strips
 * comments and blanks, tracks whether the current [section] names this device, and passes each key
 * = value pair to applyKey. applyKey range-checks the value and either stores it or returns an
 * error text. loadDeviceConfig chooses the file, parses it if it opens, then lets the environment
 * override backend, statistics and priority. No error stops parsing: each becomes one line on
 * `errors`, and the affected setting keeps its earlier value.
 */
#include "haptics/internal/DeviceConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace voxhaptics {

namespace {

// Returns empty for a line of only spaces, tabs or carriage returns; stripping \r lets files with
// CRLF endings parse like plain ones.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool parseDouble(const std::string &v, double lo, double hi, double &out)
{
    char *end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The whole string must be consumed, so "1.5x" and "" fail; the negated range test also
    // rejects NaN, since every comparison with NaN is false; on failure `out` is left unchanged.
    if (end == v.c_str() || *end != '\0' || !(d >= lo && d <= hi))
        return false;
    out = d;
    return true;
}

bool parseInt(const std::string &v, long lo, long hi, int &out)
{
    char *end = nullptr;
    const long i = std::strtol(v.c_str(), &end, 10);
    // The range is checked on the long before narrowing, so the cast to int cannot overflow for
    // the bounds used in this file.
    if (end == v.c_str() || *end != '\0' || i < lo || i > hi)
        return false;
    out = int(i);
    return true;
}

bool parseBool(const std::string &v, bool &out)
{
    // Matching is case-sensitive: "Yes" or "TRUE" is reported as an error.
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return out = true, true;
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return out = false, true;
    return false;
}

// Applies one key; returns an error text, empty on success.
std::string applyKey(DeviceConfig &c, const std::string &key, const std::string &value)
{
    if (key == "backend") {
        if (value != "virtual" && value != "script" && value != "bridge")
            return "unknown backend \"" + value + "\" (virtual, script or bridge)";
        c.backend = value;
    } else if (key == "script") {
        c.script_path = value;
    } else if (key == "socket") {
        if (value.empty() || value.size() > 100)
            return "socket path must have 1 to 100 characters";
        c.socket_path = value;
    } else if (key == "workspace_mm") {
        // Six integers go into a temporary, a seventh token is rejected, and each min/max pair is
        // checked before anything is copied, so a bad line leaves the whole workspace as it was;
        // e.g. "-80 80 60 -60 -50 50" fails on the y pair, while equal bounds pass.
        std::istringstream in(value);
        int w[6];
        for (int &x : w)
            if (!(in >> x))
                return "workspace_mm needs six integers: xMin xMax yMin yMax zMin zMax";
        std::string rest;
        if (in >> rest)
            return "workspace_mm has more than six values";
        for (int i = 0; i < 6; i += 2)
            if (w[i] > w[i + 1])
                return "workspace_mm minimum above maximum";
        for (int i = 0; i < 6; ++i)
            c.workspace_mm[i] = w[i];
    } else if (key == "max_force_n") {
        if (!parseDouble(value, 0.0, 50.0, c.max_force_n))
            return "max_force_n must be a number from 0 to 50";
    } else if (key == "max_stiffness_n_per_mm") {
        if (!parseDouble(value, 0.0, 10.0, c.max_stiffness_n_per_mm))
            return "max_stiffness_n_per_mm must be a number from 0 to 10";
    } else if (key == "stiffness_n_per_mm") {
        if (!parseDouble(value, 0.0, 10.0, c.stiffness_n_per_mm))
            return "stiffness_n_per_mm must be a number from 0 to 10";
    } else if (key == "damping_n_s_per_mm") {
        if (!parseDouble(value, 0.0, 1.0, c.damping_n_s_per_mm))
            return "damping_n_s_per_mm must be a number from 0 to 1";
    } else if (key == "period_us") {
        if (!parseInt(value, 250, 10000, c.period_us))
            return "period_us must be an integer from 250 to 10000";
    } else if (key == "force_ramp_ms") {
        if (!parseInt(value, 0, 10000, c.force_ramp_ms))
            return "force_ramp_ms must be an integer from 0 to 10000";
    } else if (key == "recovery_ramp_ms") {
        if (!parseInt(value, 0, 1000, c.recovery_ramp_ms))
            return "recovery_ramp_ms must be an integer from 0 to 1000";
    } else if (key == "outage_limit_ms") {
        if (!parseInt(value, 1, 10000, c.outage_limit_ms))
            return "outage_limit_ms must be an integer from 1 to 10000";
    } else if (key == "late_limit_us") {
        if (!parseInt(value, 100, 100000, c.late_limit_us))
            return "late_limit_us must be an integer from 100 to 100000";
    } else if (key == "silent_limit_ms") {
        if (!parseInt(value, 1, 10000, c.silent_limit_ms))
            return "silent_limit_ms must be an integer from 1 to 10000";
    } else if (key == "wake_early_us") {
        if (!parseInt(value, 0, 500, c.wake_early_us))
            return "wake_early_us must be an integer from 0 to 500";
    } else if (key == "realtime_priority") {
        if (!parseBool(value, c.realtime_priority))
            return "realtime_priority must be yes or no";
    } else if (key == "print_stats_at_stop") {
        if (!parseBool(value, c.print_stats_at_stop))
            return "print_stats_at_stop must be yes or no";
    } else if (key == "desk_hand_depth_mm") {
        if (!parseDouble(value, 0.0, 5.0, c.desk_hand_depth_mm))
            return "desk_hand_depth_mm must be a number from 0 to 5";
    } else if (key == "desk_hand_sink_mm_per_s") {
        if (!parseDouble(value, 0.0, 100.0, c.desk_hand_sink_mm_per_s))
            return "desk_hand_sink_mm_per_s must be a number from 0 to 100";
    } else {
        // Any unrecognised key, including a misspelt one, is reported rather than silently
        // ignored.
        return "unknown key \"" + key + "\"";
    }
    return {};
}

} // namespace

DeviceConfig parseDeviceConfig(const std::string &device_name, std::istream &text,
                               const std::string &source, std::ostream &errors)
{
    DeviceConfig c;
    c.device_name = device_name;
    // Turned off by a header for another device and back on by this device's header, so a later
    // matching section overrides earlier global keys.
    bool section_applies = true; // keys before the first section apply to all
    std::string line;
    int line_number = 0;
    while (std::getline(text, line)) {
        ++line_number;
        // '#' starts a comment anywhere on the line, so no value, a path included, can contain
        // '#'.
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        const std::string where = source + ":" + std::to_string(line_number) + ": ";
        if (line.front() == '[') {
            if (line.back() != ']') {
                errors << "ERROR: (haptics configuration) " << where
                       << "section header without closing ']'\n";
                // Keys after a malformed header are skipped until the next valid header, so they
                // cannot land on the wrong device.
                section_applies = false;
                continue;
            }
            // The name inside the brackets is trimmed and compared exactly: "[ Desk ]" matches
            // device "Desk", "[desk]" does not.
            section_applies = trim(line.substr(1, line.size() - 2)) == device_name;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            // Reported before the section test, so a line without '=' is flagged even inside
            // another device's section, whereas bad values there are never checked.
            errors << "ERROR: (haptics configuration) " << where << "expected key = value\n";
            continue;
        }
        if (!section_applies)
            continue;
        // Split at the first '=', so a value may itself contain '='.
        const std::string error = applyKey(c, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        if (!error.empty())
            errors << "ERROR: (haptics configuration) " << where << error << "\n";
    }
    // Checked after every line is read, so the order of the two keys in the file does not matter;
    // e.g. stiffness 2.0 with maximum 1.0 warns and uses 1.0.
    if (c.stiffness_n_per_mm > c.max_stiffness_n_per_mm) {
        errors << "WARNING: (haptics configuration) " << source << ": stiffness_n_per_mm "
               << c.stiffness_n_per_mm << " above max_stiffness_n_per_mm, using "
               << c.max_stiffness_n_per_mm << "\n";
        c.stiffness_n_per_mm = c.max_stiffness_n_per_mm;
    }
    return c;
}

DeviceConfig loadDeviceConfig(const std::string &device_name, std::ostream &errors)
{
    DeviceConfig c;
    c.device_name = device_name;
    std::string path = "etc/haptics.conf";
    const char *env_path = std::getenv("VOXMOLD_HAPTICS_CONF");
    // An empty variable counts as unset.
    if (env_path && *env_path)
        path = env_path;
    std::ifstream file(path);
    // A missing default file quietly leaves the defaults; only a file named explicitly in the
    // environment is reported when it cannot be opened.
    if (file) {
        c = parseDeviceConfig(device_name, file, path, errors);
    } else if (env_path && *env_path) {
        errors << "ERROR: (haptics configuration) cannot open " << path
               << " (VOXMOLD_HAPTICS_CONF); using built-in defaults\n";
    }

    // VOXMOLD_HAPTIC_DEVICE=virtual | script:<file> | bridge:<socket path>
    const char *env_device = std::getenv("VOXMOLD_HAPTIC_DEVICE");
    // Split at the first colon, so "script:/a/b" gives kind "script" and arg "/a/b"; "script"
    // without a file is rejected, "bridge" alone keeps the socket path from the file, and an
    // argument after "virtual" is ignored.
    if (env_device && *env_device) {
        const std::string device_choice = env_device;
        const auto colon = device_choice.find(':');
        const std::string kind = device_choice.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : device_choice.substr(colon + 1);
        if (kind == "virtual") {
            c.backend = "virtual";
        } else if (kind == "script" && !arg.empty()) {
            c.backend = "script";
            c.script_path = arg;
        } else if (kind == "bridge") {
            c.backend = "bridge";
            if (!arg.empty())
                c.socket_path = arg;
        } else {
            errors << "ERROR: (haptics configuration) VOXMOLD_HAPTIC_DEVICE=\"" << device_choice
                   << "\" is not virtual, script:<file> or bridge[:<socket>]; ignored\n";
        }
    }
    const char *env_stats = std::getenv("VOXMOLD_HAPTIC_STATS");
    // Can only switch statistics on: "0" leaves the file's setting in place.
    if (env_stats && *env_stats && std::string(env_stats) != "0")
        c.print_stats_at_stop = true;
    const char *env_fifo = std::getenv("VOXMOLD_HAPTIC_FIFO");
    // Can only switch real-time priority off, and only for the exact value "0".
    if (env_fifo && std::string(env_fifo) == "0")
        c.realtime_priority = false;
    return c;
}

} // namespace voxhaptics
