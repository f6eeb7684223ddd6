#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// A recorded stylus path: key frames "t_ms x_mm y_mm z_mm button", times
// rising. Between key frames the position is interpolated linearly and the
// button keeps the value of the earlier frame; after the last frame the path
// holds still (or starts over when the file says "loop").
class StylusScript {
  public:
    struct KeyFrame {
        double t_ms;
        Vec3 position_mm;
        bool button;
    };

    // Reports problems as "<source>:<line>: ..." on `errors`; false when the
    // script is unusable (no valid frame).
    bool parse(std::istream &text, const std::string &source, std::ostream &errors);
    bool load(const std::string &path, std::ostream &errors);

    void sample(double t_ms, Vec3 &position_mm, bool &button) const;
    bool empty() const { return frames_.empty(); }
    double duration_ms() const { return frames_.empty() ? 0.0 : frames_.back().t_ms; }
    bool loops() const { return loop_; }

  private:
    std::vector<KeyFrame> frames_;
    bool loop_ = false;
};

} // namespace voxhaptics
