#include "haptics/VirtualStylus.h"

#include <map>
#include <memory>

namespace voxhaptics {

VirtualStylus &VirtualStylus::forDevice(const std::string &device_name)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<VirtualStylus>> registry;
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto &slot = registry[device_name];
    if (!slot)
        slot.reset(new VirtualStylus());
    return *slot;
}

void VirtualStylus::setPosition(const gstPoint &p)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    Pose pose = pose_.load();
    pose.position_mm = {p.x, p.y, p.z};
    pose_.store(pose);
}

void VirtualStylus::setButton(bool down)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    Pose pose = pose_.load();
    pose.button = down;
    pose_.store(pose);
}

void VirtualStylus::set(const gstPoint &p, bool button_down)
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    pose_.store(Pose{{p.x, p.y, p.z}, button_down});
}

gstPoint VirtualStylus::position() const
{
    const Pose p = pose_.load();
    return {p.position_mm.x, p.position_mm.y, p.position_mm.z};
}

bool VirtualStylus::button() const { return pose_.load().button; }

gstVector VirtualStylus::lastForce() const
{
    const Vec3 f = force_n_.load();
    return {f.x, f.y, f.z};
}

} // namespace voxhaptics
