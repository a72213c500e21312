// Removing an unfinished output file when the run is interrupted.
#pragma once

#include <signal.h>

// Remembers the one temporary file to remove when a signal ends the run
// (any whose default action ends the process, less the faults of the
// process itself: SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM and the like);
// the programs write at most one output at a time. A null path forgets it.
// The signal then ends the run as it would have without this.
void RemoveOnInterrupt(const char* path);

// Holds back, in the calling thread, the signals that end a run for as long
// as it lives: a signal that comes meanwhile waits, and is taken when they
// are let through again. Threads started meanwhile keep them held for good,
// so that only the thread that started them ever takes one.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};
