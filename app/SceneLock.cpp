/*
 * The mutex is made on first use as a function-local static, shared by every SceneLock.
 */
#include "SceneLock.h"

std::recursive_mutex &SceneLock::mutex()
{
    static std::recursive_mutex scene_mutex;
    return scene_mutex;
}
