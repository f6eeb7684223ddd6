// Replicated-memory (Scramnet) transport: no such hardware is supported by
// this build, so there is no replicated arena to open or close.
#include "core/runtime.h"

extern "C" {

void ZOZOScramInit(ZOZO_ST *) {}
void ZOZOScramnetMallocInit(ZOZO_ST *) {}
void ZOZOScramClose(ZOZO_ST *) {}

} // extern "C"
