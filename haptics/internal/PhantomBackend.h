#pragma once
#include <memory>

#include "haptics/gstPHANToM.h"
#include "haptics/internal/DeviceConfig.h"
#include "haptics/internal/HapticDevice.h"
#include "haptics/internal/SeqLockCell.h"
#include "haptics/internal/ServoTick.h"

// What a gstPHANToM carries for the servo loop: its configuration, the open
// back end (used only by the thread running ticks) and the stylus state that
// ticks publish for the application's queries.
struct gstPHANToM::Backend {
    voxhaptics::DeviceConfig config;
    std::unique_ptr<voxhaptics::HapticDevice> device;
    voxhaptics::SeqLockCell<voxhaptics::StylusState> state; // writer: ticks; readers: anyone
};
