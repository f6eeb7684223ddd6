// The application thread reaches the Inventor graph only under the
// SceneLock: Coin here is not thread-safe, and the display threads draw the
// same graph. A probe engine feeds the pointer sphere's radius and notes
// every evaluation, with whether the evaluating thread held the SceneLock;
// an unlocked read of the field from an interaction pass shows there.
#include "app_fixture.h"

#include "SceneLock.h"

#include <Inventor/engines/SoSubEngine.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/nodes/SoSphere.h>

#include <atomic>

class LockProbe : public SoEngine {
    SO_ENGINE_HEADER(LockProbe);

  public:
    SoSFFloat in;
    SoEngineOutput out; // SoSFFloat

    static void initClass();
    LockProbe();

    static std::atomic<int> evaluations, unlocked;

  private:
    ~LockProbe() override = default;
    void evaluate() override;
};

std::atomic<int> LockProbe::evaluations{0}, LockProbe::unlocked{0};

SO_ENGINE_SOURCE(LockProbe);

void LockProbe::initClass() { SO_ENGINE_INIT_CLASS(LockProbe, SoEngine, "Engine"); }

LockProbe::LockProbe()
{
    SO_ENGINE_CONSTRUCTOR(LockProbe);
    SO_ENGINE_ADD_INPUT(in, (0.5f));
    SO_ENGINE_ADD_OUTPUT(out, SoSFFloat);
}

void LockProbe::evaluate()
{
    ++evaluations;
    if (!SceneLock::heldByThisThread())
        ++unlocked;
    SO_ENGINE_OUTPUT(out, SoSFFloat, setValue(in.getValue()));
}

namespace {

int noKeys(ZOZODevice) { return 0; }

using SceneAccess = AppFixture;

TEST_F(SceneAccess, InteractionPassesReadNoInventorFieldOutsideTheSceneLock)
{
    LockProbe::initClass();
    LockProbe *probe = nullptr;
    {
        SceneLock lock;
        probe = new LockProbe;
        probe->ref();
        app->ptr->radius.connectFrom(&probe->out);
    }
    app->m_keyDown = noKeys;
    ::testing::internal::CaptureStderr();
    for (int pass = 0; pass < 120; ++pass) {
        {
            // As a display thread would: the field changes under the lock
            // between passes, so any read of it must evaluate again.
            SceneLock lock;
            probe->in.setValue(0.5f + 0.001f * float(pass % 2));
        }
        app->update();
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(LockProbe::unlocked.load(), 0) << "passes read the pointer sphere without the lock";
    {
        SceneLock lock; // the probe works: a locked read evaluates it
        EXPECT_NEAR(app->ptr->radius.getValue(), 0.5f, 0.01f);
        app->ptr->radius.disconnect();
        probe->unref();
    }
    EXPECT_GT(LockProbe::evaluations.load(), 0);
    EXPECT_EQ(LockProbe::unlocked.load(), 0);
}

} // namespace
