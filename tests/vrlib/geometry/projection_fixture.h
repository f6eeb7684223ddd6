// A runtime state just big enough for the projection code: the global
// record, its display state and a configuration, on the test's heap.
#ifndef ZOZO_TESTS_PROJECTION_FIXTURE_H
#define ZOZO_TESTS_PROJECTION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/runtime.h"
#include "zozo_ogl.h"

// Each test owns a zero-filled global record, display state and configuration, with ZOZOptr and
// ZOZOConfig pointing into them. TearDown clears both globals before the unique_ptrs free the
// objects, so neither global outlives what it points to.
class ProjectionFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zozo_ = std::make_unique<ZOZO_ST>();
        disp_ = std::make_unique<_ZOZOdispdata>();
        config_ = std::make_unique<ZOZO_CONFIG_ST>();
        // Every byte is zeroed, padding included, whatever the types' initialisation leaves.
        std::memset(zozo_.get(), 0, sizeof(ZOZO_ST));
        std::memset(disp_.get(), 0, sizeof(_ZOZOdispdata));
        std::memset(config_.get(), 0, sizeof(ZOZO_CONFIG_ST));
        zozo_->config = config_.get();
        zozo_->disp = disp_.get();
        ZOZOptr = zozo_.get();
        ZOZOConfig = config_.get();
        // Every thread slot gets near 0.1 and far 100; the tests' expected frustum extents are
        // scaled by this near distance.
        for (int i = 0; i < ZOZO_MAX_THREADS; i++) {
            ZOZONearTLS[i] = 0.1f;
            ZOZOFarTLS[i] = 100.0f;
        }
        ZOZOOptions[6] = 1; // view in the modelview
        ZOZOOptions[7] = 0; // no navigation
    }
    void TearDown() override
    {
        ZOZOptr = nullptr;
        ZOZOConfig = nullptr;
    }

    // Writes the type and three corners of one eye slot; the fourth corner is not stored.
    // setBothEyes fills slots 0 and 1 identically.
    void setCorners(ZOZO_WALL_ID wall, int slot, ZOZOID type, const float ll[3], const float ul[3],
                    const float lr[3])
    {
        ZOZO_PROJINFO_ST &p = config_->ProjectionData[wall][slot];
        p.type = type;
        std::memcpy(p.lowerleft, ll, sizeof p.lowerleft);
        std::memcpy(p.upperleft, ul, sizeof p.upperleft);
        std::memcpy(p.lowerright, lr, sizeof p.lowerright);
    }
    void setBothEyes(ZOZO_WALL_ID wall, ZOZOID type, const float ll[3], const float ul[3],
                     const float lr[3])
    {
        setCorners(wall, 0, type, ll, ul, lr);
        setCorners(wall, 1, type, ll, ul, lr);
    }

    std::unique_ptr<ZOZO_ST> zozo_;
    std::unique_ptr<_ZOZOdispdata> disp_;
    std::unique_ptr<ZOZO_CONFIG_ST> config_;
};

#endif
