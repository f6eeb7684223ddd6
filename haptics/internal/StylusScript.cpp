/*
 * Turns a text stylus script into time-ordered key frames and samples a position and button state
 * from them at any time. parse reads one line at a time, strips '#' comments, treats a "loop" line
 * as a flag, and checks each remaining line before keeping it. A rejected line is skipped and
 * reported as "source:line: ..." on the error stream. load opens a file and hands it to parse.
 * sample wraps time when looping, holds the end frames outside the recorded range, binary-searches
 * the bracketing pair, and interpolates between them.
 */
#include "haptics/internal/StylusScript.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace voxhaptics {

bool StylusScript::parse(std::istream &text, const std::string &source, std::ostream &errors)
{
    // Both are reset first, so a failed parse leaves an empty, non-looping script, and sample then
    // returns the origin.
    frames_.clear();
    loop_ = false;
    std::string line;
    int line_number = 0;
    while (std::getline(text, line)) {
        ++line_number;
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string first;
        if (!(in >> first))
            continue;
        const std::string where = source + ":" + std::to_string(line_number) + ": ";
        if (first == "loop") {
            loop_ = true;
            continue;
        }
        KeyFrame f{};
        int button = 0;
        // A second stream rereads the line from its start, because `in` has already consumed the
        // first token. A successful `num >> rest` means extra tokens followed the button, so the
        // line is rejected.
        std::istringstream num(line);
        std::string rest;
        if (!(num >> f.t_ms >> f.position_mm.x >> f.position_mm.y >> f.position_mm.z >> button) ||
            (num >> rest)) {
            errors << "ERROR: (stylus script) " << where
                   << "expected \"t_ms x_mm y_mm z_mm button\"; line skipped\n";
            continue;
        }
        if (!std::isfinite(f.t_ms) || !std::isfinite(f.position_mm.x) ||
            !std::isfinite(f.position_mm.y) || !std::isfinite(f.position_mm.z) ||
            std::fabs(f.position_mm.x) > 1e4 || std::fabs(f.position_mm.y) > 1e4 ||
            std::fabs(f.position_mm.z) > 1e4) {
            errors << "ERROR: (stylus script) " << where
                   << "values must be finite, positions within 10 m; line skipped\n";
            continue;
        }
        if (button != 0 && button != 1) {
            errors << "ERROR: (stylus script) " << where << "button must be 0 or 1; line skipped\n";
            continue;
        }
        // Times must rise strictly. Duplicate times are skipped, which keeps the divisor in
        // sample's interpolation above zero.
        if (!frames_.empty() && f.t_ms <= frames_.back().t_ms) {
            errors << "ERROR: (stylus script) " << where
                   << "time does not rise after the previous frame; line skipped\n";
            continue;
        }
        f.button = button != 0;
        frames_.push_back(f);
    }
    if (frames_.empty())
        errors << "ERROR: (stylus script) " << source << ": no usable key frame\n";
    return !frames_.empty();
}

bool StylusScript::load(const std::string &path, std::ostream &errors)
{
    std::ifstream file(path);
    if (!file) {
        errors << "ERROR: (stylus script) cannot open " << path << "\n";
        frames_.clear();
        return false;
    }
    return parse(file, path, errors);
}

void StylusScript::sample(double t_ms, Vec3 &position_mm, bool &button) const
{
    if (frames_.empty()) {
        position_mm = {};
        button = false;
        return;
    }
    const double span = frames_.back().t_ms;
    // For example, a span of 1000 and t 2500 gives 500. A t exactly equal to the span is not
    // wrapped, so it holds the last frame.
    if (loop_ && span > 0.0 && t_ms > span)
        t_ms = std::fmod(t_ms, span);
    if (t_ms <= frames_.front().t_ms) {
        position_mm = frames_.front().position_mm;
        button = frames_.front().button;
        return;
    }
    // Binary search for the frame pair around t: no allocation.
    std::size_t lo = 0, hi = frames_.size() - 1;
    // From here on, t lies strictly between the first and last frame times. That lets the loop
    // keep frames_[lo].t_ms <= t < frames_[hi].t_ms.
    if (t_ms >= frames_[hi].t_ms) {
        position_mm = frames_[hi].position_mm;
        button = frames_[hi].button;
        return;
    }
    // For times 0, 100 and 200 with t 150, this ends with lo 1 and hi 2, and u below becomes 0.5.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (frames_[mid].t_ms <= t_ms ? lo : hi) = mid;
    }
    const KeyFrame &a = frames_[lo];
    const KeyFrame &b = frames_[hi];
    const double u = (t_ms - a.t_ms) / (b.t_ms - a.t_ms);
    position_mm = a.position_mm + (b.position_mm - a.position_mm) * u;
    button = a.button;
}

} // namespace voxhaptics
