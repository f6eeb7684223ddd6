#include "WandStylusFeeder.h"

#include "haptics/VirtualStylus.h"
#include "zozo_ogl.h"

WandStylusFeeder::WandStylusFeeder(const std::string &device_name)
    : m_deviceName(device_name), m_anchored(false), m_anchor_m{0.0f, 0.0f, 0.0f}
{
}

gstPoint WandStylusFeeder::stylusFromWand(const float wand_m[3], const float anchor_m[3])
{
    return gstPoint(kStartX_mm + double(kStylusMmPerWandM * (wand_m[0] - anchor_m[0])),
                    kStartY_mm + double(kStylusMmPerWandM * (wand_m[1] - anchor_m[1])),
                    kStartZ_mm + double(kStylusMmPerWandM * (wand_m[2] - anchor_m[2])));
}

void WandStylusFeeder::feed()
{
    // The published wand and controller are rewritten at every frame end by
    // the master display thread, under the tracker's lock: both are read
    // through the runtime's queries, which copy them under that lock.
    if (!ZOZOSensor2 || !ZOZOController)
        return;
    float wand_m[3] = {0.0f, 0.0f, 0.0f};
    ZOZOGetPosition(ZOZO_WAND, wand_m);
    if (!m_anchored) {
        // Until the tracker's first reading is published, head and wand both
        // sit at the default tracker position (or at zero); anchoring there
        // would throw the stylus deep into the block once the wand appears.
        float head_m[3] = {0.0f, 0.0f, 0.0f};
        ZOZOGetPosition(ZOZO_HEAD, head_m);
        const bool placeholder =
            (wand_m[0] == head_m[0] && wand_m[1] == head_m[1] && wand_m[2] == head_m[2]) ||
            (wand_m[0] == 0.0f && wand_m[1] == 0.0f && wand_m[2] == 0.0f);
        if (placeholder)
            return;
        for (int i = 0; i < 3; ++i)
            m_anchor_m[i] = wand_m[i];
        m_anchored = true;
    }
    ZOZO_CONTROLLER_ST controller{};
    ZOZOGetController(&controller);
    const bool button = controller.num_buttons > 0 && controller.button[0] != 0;
    voxhaptics::VirtualStylus::forDevice(m_deviceName)
        .set(stylusFromWand(wand_m, m_anchor_m), button);
}
