// What System V IPC objects exist on the machine, read from /proc/sysvipc, so
// a test can show that a process left none behind.
#ifndef ZOZO_TESTS_SYSV_OBJECTS_H
#define ZOZO_TESTS_SYSV_OBJECTS_H

#include <set>
#include <sys/types.h>

namespace zozotest {

// Ids of the shared-memory segments whose creator was `pid`, made since the
// test began.
std::set<int> segmentsCreatedBy(pid_t pid);
// Ids of all semaphore sets.
std::set<int> semaphoreSets();

} // namespace zozotest

#endif
