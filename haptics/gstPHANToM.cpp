/*
 * Wraps one configured haptic device. The constructor loads the named configuration, builds the
 * back end and copies its limits into info_. Every stylus query loads the state the servo loop
 * last published, as one snapshot. The contact-point node, the manipulator and the driving scene
 * are plain pointers guarded by the scene-graph lock. The destructor stops the driving scene's
 * loop first, then unhooks the device from that scene and from its parent.
 */
#include "haptics/gstPHANToM.h"

#include <iostream>

#include "haptics/gstScene.h"
#include "haptics/internal/HapticDeviceFactory.h"
#include "haptics/internal/PhantomBackend.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;

gstPHANToM::gstPHANToM(const char *configName, int /*resetEncoders: no encoders to reset*/)
    : backend_(new Backend())
{
    // A null name falls back to the configuration called "Default PHANToM".
    const std::string name = configName ? configName : "Default PHANToM";
    backend_->config = voxhaptics::loadDeviceConfig(name, std::cerr);
    backend_->device = voxhaptics::makeHapticDevice(backend_->config, std::cerr);
    const auto &w = backend_->config.workspace_mm;
    info_.maxWorkspace = {w[0], w[1], w[2], w[3], w[4], w[5]};
    info_.maxForce_n = backend_->config.max_force_n;
    info_.maxStiffness_n_per_mm = backend_->config.max_stiffness_n_per_mm;
    info_.servoPeriod_us = backend_->config.period_us;
}

gstPHANToM::~gstPHANToM()
{
    // The scene pointer is copied under the lock, and the loop is stopped only after the lock is
    // released. stopServoLoop may print statistics through getServoLoopStats, which takes this
    // same lock.
    gstScene *scene = nullptr;
    {
        SceneGraphGuard lock(sceneGraphMutex());
        scene = servo_scene_;
    }
    // The servo loop reads this device; it must stop before the device goes.
    if (scene)
        scene->stopServoLoop();
    // The pointer is read again under the lock because the scene may have been unhooked while
    // unlocked. deviceDestroyed drops the scene's tick, which holds references into this device's
    // back end and state.
    SceneGraphGuard lock(sceneGraphMutex());
    if (servo_scene_)
        servo_scene_->deviceDestroyed(this);
    detachFromParentLocked();
}

const char *gstPHANToM::getBackendName() const { return backend_->device->backendName(); }

void gstPHANToM::getPosition_WC(gstPoint &p) const
{
    const auto s = backend_->state.load();
    p = gstPoint(s.tip_world_mm.x, s.tip_world_mm.y, s.tip_world_mm.z);
}

int gstPHANToM::getStylusSwitch() const { return backend_->state.load().button; }

unsigned long long gstPHANToM::getStylusPressCount() const
{
    return backend_->state.load().presses;
}

bool gstPHANToM::getStylusPress(unsigned long long number, gstPoint &p) const
{
    static_assert(kRememberedPresses == voxhaptics::StylusState::kPressMemory,
                  "the servo loop remembers what the device promises");
    const auto s = backend_->state.load();
    // Press 0, presses not yet made and presses more than 15 back are rejected. For example, with
    // 20 presses, numbers 5 to 20 are answered and 4 gives false, because 20 - 4 = 16.
    if (number == 0 || number > s.presses || s.presses - number >= kRememberedPresses)
        return false;
    // Press n lives in slot (n - 1) mod 16 of a ring. Press 20 therefore sits in slot 3, the slot
    // that held press 4.
    const voxhaptics::Vec3 &where = s.press_world_mm[(number - 1) % kRememberedPresses];
    p = gstPoint(where.x, where.y, where.z);
    return true;
}

void gstPHANToM::getStylusSample(gstPoint &tip, int &button, unsigned long long &presses) const
{
    const auto s = backend_->state.load();
    tip = gstPoint(s.tip_world_mm.x, s.tip_world_mm.y, s.tip_world_mm.z);
    button = s.button;
    presses = s.presses;
}

void gstPHANToM::getSCP_WC(gstPoint &p) const
{
    const auto s = backend_->state.load();
    p = gstPoint(s.proxy_world_mm.x, s.proxy_world_mm.y, s.proxy_world_mm.z);
}

gstVector gstPHANToM::getLastForce() const
{
    const auto s = backend_->state.load();
    return gstVector(s.force_device_n.x, s.force_device_n.y, s.force_device_n.z);
}

void gstPHANToM::setSCPNode(gstPHANToM_SCP *scp)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // The node is stored, not owned. updateGraphics reads it under the same lock to place it on
    // the proxy.
    scp_ = scp;
}

gstPHANToM_SCP *gstPHANToM::getSCPNode() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return scp_;
}

void gstPHANToM::setManipulator(gstTranslateManipulator *manipulator)
{
    SceneGraphGuard lock(sceneGraphMutex());
    manipulator_ = manipulator;
}

gstTranslateManipulator *gstPHANToM::getManipulator() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return manipulator_;
}
