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

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // SIGPIPE (output piped into a program that quit), SIGXFSZ (a file size
  // limit) and SIGQUIT end a run as abruptly as an interrupt does.
  for (int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. under nohup
    struct sigaction action {};
    action.sa_handler = RemovePending;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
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
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    sigaddset(&held, signal_number);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
