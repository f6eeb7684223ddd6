/*
 * Hands out one process-wide recursive mutex, constructed on first use.
 */
#include "haptics/internal/SceneGraphLock.h"

namespace voxhaptics {

std::recursive_mutex &sceneGraphMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace voxhaptics
