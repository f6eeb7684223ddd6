// Configuration lines for a test program's ZOZOConfigure, taken from the
// environment variable ZOZO_TEST_DEFAULTS (lines separated by ';'), so that a
// test chooses the runtime's configuration of the child it starts.
#ifndef ZOZO_TESTS_TEST_DEFAULTS_H
#define ZOZO_TESTS_TEST_DEFAULTS_H

namespace zozotest {

// A null-terminated array of writable lines, alive until the process ends;
// null when the variable is not set.
char **testDefaultLines();

} // namespace zozotest

#endif
