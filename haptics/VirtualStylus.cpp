/*
 * Keeps one stylus state per device name: setters change it and readers see it through
 * sequence-locked cells. Each setter takes the writer mutex, loads the current pose, edits a copy
 * and hands both the old and the new pose to storeLocked. storeLocked counts a press when the
 * button goes down, then publishes the new pose. Readers load one consistent snapshot without
 * taking any lock.
 */
#include "haptics/VirtualStylus.h"

#include <map>
#include <memory>

namespace voxhaptics {

VirtualStylus &VirtualStylus::forDevice(const std::string &device_name)
{
    // The map and its mutex are function-local statics, so every lookup shares one registry
    // whenever it happens. The unique_ptr keeps each stylus at a fixed address, so the returned
    // reference stays valid.
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<VirtualStylus>> registry;
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto &slot = registry[device_name];
    if (!slot)
        slot.reset(new VirtualStylus());
    return *slot;
}

void VirtualStylus::storeLocked(const Pose &previous, Pose pose)
{
    // Only a false-to-true change counts. Setting the button down twice in a row leaves presses as
    // it was, e.g. 3 stays 3, and press_position_mm stays where the first press put it.
    if (pose.button && !previous.button) {
        ++pose.presses;
        pose.press_position_mm = pose.position_mm;
    }
    pose_.store(pose);
}

void VirtualStylus::setPosition(const gstPoint &p)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    // The load, the edit and the store all happen under the mutex. Otherwise two setters could
    // both start from the same previous pose, and one change or one press would be lost.
    const Pose previous = pose_.load();
    Pose pose = previous;
    pose.position_mm = {p.x, p.y, p.z};
    storeLocked(previous, pose);
}

void VirtualStylus::setButton(bool down)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    const Pose previous = pose_.load();
    Pose pose = previous;
    pose.button = down;
    storeLocked(previous, pose);
}

void VirtualStylus::set(const gstPoint &p, bool button_down)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    const Pose previous = pose_.load();
    Pose pose = previous;
    pose.position_mm = {p.x, p.y, p.z};
    pose.button = button_down;
    storeLocked(previous, pose);
}

gstPoint VirtualStylus::position() const
{
    const Pose p = pose_.load();
    return {p.position_mm.x, p.position_mm.y, p.position_mm.z};
}

bool VirtualStylus::button() const { return pose_.load().button; }

std::uint32_t VirtualStylus::presses() const { return pose_.load().presses; }

gstVector VirtualStylus::lastForce() const
{
    const Vec3 f = force_n_.load();
    return {f.x, f.y, f.z};
}

} // namespace voxhaptics
