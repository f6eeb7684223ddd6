#pragma once
#include <mutex>

namespace voxhaptics {

// Guards every haptic node's structure (parents, children, transforms,
// callbacks, publication records) and the snapshot writer. Taken by the
// application and display threads; never by the servo thread, which reads only
// the published snapshot. Recursive because callbacks run by updateEvents and
// updateGraphics may change nodes.
std::recursive_mutex &sceneGraphMutex();
using SceneGraphGuard = std::lock_guard<std::recursive_mutex>;

} // namespace voxhaptics
