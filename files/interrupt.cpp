#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

// A signal handler can reach nothing but what is static; this is the one
// piece of process-wide state in the programs, and it is only a file name.
char pending_path[4096];
volatile sig_atomic_t have_pending = 0;

extern "C" void RemovePending(int signal_number) {
  if (have_pending) unlink(pending_path);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The signals whose default action ends the process, less those that tell
// of a fault of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT): any of them can come from outside at any
// moment, and each must leave the files as an interrupt does. SIGXFSZ is
// the process's own too, but held it would only turn the write that
// crossed the limit into one that fails.
template <typename Visit>
void ForEachEndingSignal(Visit visit) {
  for (int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
        SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT})
    visit(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    visit(signal_number);
}

void Install(int signal_number) {
  struct sigaction previous {};
  sigaction(signal_number, nullptr, &previous);
  // Ignored (under nohup), or taken by someone else (a profiler's
  // SIGPROF): theirs stays.
  if (previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = RemovePending;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ForEachEndingSignal(Install);
  // A file size limit ends a run as abruptly as an interrupt does.
  Install(SIGXFSZ);
}

}  // namespace

void RemoveOnInterrupt(const char* path) {
  have_pending = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr || std::strlen(path) >= sizeof pending_path) return;
  InstallOnce();
  std::strcpy(pending_path, path);
  // The handler must not see the flag before the name is complete.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  have_pending = 1;
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  ForEachEndingSignal(
      [&held](int signal_number) { sigaddset(&held, signal_number); });
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
