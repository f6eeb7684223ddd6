// A small stand-in for the rest of the runtime, so that the tracking,
// simulator and navigation code runs in a test without windows, X input or
// shared segments: a device table the test presses keys in, plain mutexes for
// the IPC locks, and a configuration record the test fills.
#ifndef ZOZO_TESTS_SUPPORT_RUNTIME_DOUBLE_H
#define ZOZO_TESTS_SUPPORT_RUNTIME_DOUBLE_H

#include <string>

#include "core/runtime.h"
#include "zozo_ogl.h"

namespace testdouble {

// Live device states read by ZOZOgetbutton / ZOZOgetvaluator.
extern int devices[ZOZO_NUM_DEVICES];
extern int screen_width, screen_height;

// Everything ZOZOTerminate was asked for (it records instead of exiting).
extern int terminate_calls;

// Called with the lock's id each time an IPC lock has been taken, while it
// is held (null: nothing). A test uses it to play another thread that
// changes what the lock guards between two acquisitions.
extern void (*after_lock)(int id);

// A fresh runtime record: zeroed configuration with identity transforms,
// unit scale 1 (feet), a room 10 ft wide and 8 ft high with its origin in the
// middle of the floor; display state with the given half eye separation.
void reset_runtime(float half_interocular = 0.0f);

// Captured standard error of the calls made while it was active.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

  private:
    int saved_;
    int fd_;
    std::string path_;
};

} // namespace testdouble

#endif
