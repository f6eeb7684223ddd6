// StopSignals: Ctrl-C (SIGINT) and SIGTERM end voxmold the way Escape does,
// so that a run stopped from the terminal, or by scripts/cluster, still
// writes its scene.
//
// The handler only records the signal in a lock-free atomic word; the
// application thread polls it once per pass of its loop (the runtime's
// display threads never look at it). A signal that comes while an earlier
// one has been waiting longer than kHardStopSeconds ends the process at once:
// a second Ctrl-C still works when the program hangs.
#ifndef VOXMOLD_STOPSIGNALS_H
#define VOXMOLD_STOPSIGNALS_H

class StopSignals {
  public:
    static constexpr int kHardStopSeconds = 3;

    // Installs the handlers for SIGINT and SIGTERM (application thread,
    // once the runtime runs: before that the default action ends a
    // program that has nothing to lose yet).
    static void install();
    // The signal that asked to stop, or 0 (any thread).
    static int requested();
    // Forgets a request (tests).
    static void reset();
};

#endif
