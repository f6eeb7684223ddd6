#pragma once
#include <string>
#include <vector>

#include "haptics/gst.h"

// A scene with a virtual device under its root. Each fixture gets its own
// device name, so its VirtualStylus is not shared with other tests.
struct HapticSceneFixture {
    explicit HapticSceneFixture(const std::string &device_name)
        : stylus(voxhaptics::VirtualStylus::forDevice(device_name)), phantom(device_name.c_str())
    {
        scene.setRoot(&root);
        root.addChild(&phantom);
        phantom.setSCPNode(&scp);
        root.addChild(&scp);
    }
    ~HapticSceneFixture()
    {
        scene.stopServoLoop();
        for (gstSeparator *s : separators)
            delete s;
        for (gstCube *c : cubes)
            delete c;
    }

    // A cube of edge `size_mm` centred at `centre`.
    gstCube *addCube(const gstPoint &centre, double width_mm, double height_mm, double length_mm)
    {
        auto *sep = new gstSeparator();
        auto *cube = new gstCube();
        cube->setWidth(width_mm);
        cube->setHeight(height_mm);
        cube->setLength(length_mm);
        sep->setTranslate(centre);
        sep->addChild(cube);
        root.addChild(sep);
        separators.push_back(sep);
        cubes.push_back(cube);
        return cube;
    }
    gstCube *addCube(const gstPoint &centre, double size_mm)
    {
        return addCube(centre, size_mm, size_mm, size_mm);
    }

    // Moves the tip in small steps (one tick each), then holds it long enough
    // for the force ramp to finish.
    void moveTip(const gstPoint &from, const gstPoint &to, int steps = 50, int hold = 600)
    {
        for (int i = 1; i <= steps; ++i) {
            const double u = double(i) / steps;
            stylus.setPosition(from + (to - from) * u);
            scene.runServoTicks(1);
        }
        scene.runServoTicks(hold);
    }

    gstPoint proxy() const
    {
        gstPoint p;
        phantom.getSCP_WC(p);
        return p;
    }

    voxhaptics::VirtualStylus &stylus;
    gstScene scene;
    gstSeparator root;
    gstPHANToM phantom;
    gstPHANToM_SCP scp;
    std::vector<gstSeparator *> separators;
    std::vector<gstCube *> cubes;
};
