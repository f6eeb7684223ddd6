#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "haptics/gstPoint.h"
#include "haptics/internal/SeqLockCell.h"
#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// The input of the "virtual" device back end: code outside the haptic layer
// (voxmold's simulated wand, tests) sets the stylus position and button here,
// and reads back the force the servo loop last sent.
//
// One VirtualStylus exists per device name for the life of the process, so it
// can be looked up and fed before or after the gstPHANToM is made. Any thread
// may call any member; the servo thread only reads the pose (lock-free) and
// writes the force.
class VirtualStylus {
  public:
    static VirtualStylus &forDevice(const std::string &device_name);

    // Device frame, millimetres.
    void setPosition(const gstPoint &position_mm);
    void setButton(bool down);
    void set(const gstPoint &position_mm, bool button_down);

    gstPoint position() const;
    bool button() const;
    std::uint32_t presses() const; // counted by the setters since the process began
    gstVector lastForce() const;   // newtons

    // Servo side. The setters count every press (button going down), with
    // the position it was pressed at: a press and release between two servo
    // ticks is still one press.
    struct Pose {
        Vec3 position_mm;
        bool button;
        std::uint32_t presses;
        Vec3 press_position_mm;
    };
    bool tryReadPose(Pose &out) const { return pose_.tryLoad(out); }
    void publishForce(const Vec3 &force_n) { force_n_.store(force_n); }

  private:
    VirtualStylus() = default;
    // Stores `pose` after `previous`, counting a press when the button goes
    // down. Called with writer_mutex_ held.
    void storeLocked(const Pose &previous, Pose pose);
    std::mutex writer_mutex_;   // serialises setters; never taken by the servo thread
    SeqLockCell<Pose> pose_;    // writers: setters; reader: servo thread
    SeqLockCell<Vec3> force_n_; // writer: servo thread; readers: anyone
};

} // namespace voxhaptics
