#include "WandStylusFeeder.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gstPHANToM.h"
#include "haptics/internal/PhantomBackend.h"
#include "zozo_ogl.h"

WandStylusFeeder::WandStylusFeeder(const std::string &device_name, gstPHANToM *device)
    : m_deviceName(device_name), m_device(device), m_hand(handSettings(device)),
      m_lastFeed(std::chrono::steady_clock::now()), m_anchored(false), m_anchor_m{0.0f, 0.0f, 0.0f}
{
}

SimulatedHand::Settings WandStylusFeeder::handSettings(gstPHANToM *device)
{
    SimulatedHand::Settings settings;
    if (device) {
        const voxhaptics::DeviceConfig &config = device->backend().config;
        settings.depth_mm = config.desk_hand_depth_mm;
        settings.sink_mm_per_s = config.desk_hand_sink_mm_per_s;
    }
    return settings;
}

gstPoint WandStylusFeeder::stylusFromWand(const float wand_m[3], const float anchor_m[3])
{
    return gstPoint(kStartX_mm + double(kStylusMmPerWandM * (wand_m[0] - anchor_m[0])),
                    kStartY_mm + double(kStylusMmPerWandM * (wand_m[1] - anchor_m[1])),
                    kStartZ_mm + double(kStylusMmPerWandM * (wand_m[2] - anchor_m[2])));
}

void WandStylusFeeder::feed()
{
    const auto now = std::chrono::steady_clock::now();
    const double dt_s = std::chrono::duration<double>(now - m_lastFeed).count();
    m_lastFeed = now;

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
    const gstPoint wand_mm = stylusFromWand(wand_m, m_anchor_m);
    gstPoint tip_mm = wand_mm;
    if (m_device) {
        gstPoint published_tip_mm, contact_mm;
        m_device->getPosition_WC(published_tip_mm);
        m_device->getSCP_WC(contact_mm);
        tip_mm = m_hand.step(wand_mm, published_tip_mm, contact_mm, button, dt_s);
    }
    voxhaptics::VirtualStylus::forDevice(m_deviceName).set(tip_mm, button);
}
