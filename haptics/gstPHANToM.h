#pragma once
#include <memory>

#include "haptics/gstPoint.h"
#include "haptics/gstTransform.h"

class gstPHANToM_SCP;
class gstTranslateManipulator;
class gstScene;

// Workspace box of the device, millimetres, device frame.
struct gstWorkspace {
    int xMin, xMax, yMin, yMax, zMin, zMax;
};

struct gstPHANToMInfo {
    gstWorkspace maxWorkspace;
    double maxForce_n;
    double maxStiffness_n_per_mm;
    int servoPeriod_us;
};

// The stylus device node; put it under the scene root. Its name selects a
// configuration (back end, workspace, limits; see docs/haptics.md). Queries
// return what the servo loop published at its latest tick (zeros before the
// first tick) and may be called from any thread.
class gstPHANToM : public gstTransform {
  public:
    gstPHANToM(const char *configName, int resetEncoders = 0);
    ~gstPHANToM() override;

    const gstPHANToMInfo *getInfo() const { return &info_; }
    const char *getBackendName() const;

    // Stylus tip, haptic world coordinates (mm).
    virtual void getPosition_WC(gstPoint &position_mm) const;
    // Non-zero while the stylus button is down.
    int getStylusSwitch() const;
    // Presses of the stylus button counted by the servo loop since it began
    // driving this device, however short: a press and release between two
    // looks at getStylusSwitch is counted all the same.
    unsigned long long getStylusPressCount() const;
    // Where the tip was (world coordinates, mm) when press `number` (from 1)
    // began. The latest kRememberedPresses presses are remembered; false for
    // an older one or one not yet made.
    static constexpr int kRememberedPresses = 16;
    bool getStylusPress(unsigned long long number, gstPoint &position_mm) const;
    // The tip, the button and the press count of one and the same servo
    // tick. Asked one by one, a tick may fall between the questions: the
    // tip of one tick with the button of the tick before.
    void getStylusSample(gstPoint &tip_mm, int &button, unsigned long long &presses) const;
    // Surface contact point (the proxy), world coordinates (mm).
    void getSCP_WC(gstPoint &contact_mm) const;
    // Force last sent to the device, newtons, device frame.
    gstVector getLastForce() const;

    void setSCPNode(gstPHANToM_SCP *scp);
    gstPHANToM_SCP *getSCPNode() const;
    void setManipulator(gstTranslateManipulator *manipulator);
    gstTranslateManipulator *getManipulator() const;

    struct Backend; // device, configuration and published state (internal)
    Backend &backend() { return *backend_; }

  private:
    friend class gstScene;
    std::unique_ptr<Backend> backend_;
    gstPHANToMInfo info_;
    // Guarded by the scene-graph lock.
    gstPHANToM_SCP *scp_ = nullptr;
    gstTranslateManipulator *manipulator_ = nullptr;
    gstScene *servo_scene_ = nullptr; // scene whose servo loop drives this device
};
