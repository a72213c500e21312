#include "program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "allocator.h"
#include "message.h"
#include "pageworkers.h"
#include "progressstream.h"
#include "statusline.h"
#include "threads.h"

#ifndef FOLIOKNIT_VERSION
#define FOLIOKNIT_VERSION "unknown"
#endif

namespace {

// Any other command line, a file named "-h" among others included, goes to
// the driver as it always did.
bool AnswerInfoRequest(const std::vector<std::string>& args,
                       const ProgramInfo& info) {
  if (args.size() != 1) return false;
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(info.help, stdout);
    return true;
  }
  if (args[0] == "--version") {
    std::printf("%s %s\n", info.name, FOLIOKNIT_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int RunProgram(int argc, char** argv, const ProgramInfo& info, Driver driver) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInfoRequest(args, info)) return std::fflush(stdout) == 0 ? 0 : 1;
  KeepFreedPageBuffers();
  StatusLine status(isatty(STDERR_FILENO) ? stderr : nullptr);
  StderrReporter reporter(&status);
  const char* threads_asked = std::getenv("FOLIOKNIT_THREADS");
  const unsigned cores = AvailableCores();
  const std::optional<ThreadChoice> threads = ThreadCount(threads_asked, cores);
  if (!threads) {
    ShowMessage(reporter,
                "FOLIOKNIT_THREADS must be a whole number of at least 1, "
                "not \"%s\"",
                threads_asked);
    return 2;
  }
  // More threads than cores only take turns, each holding its jobs.
  if (threads->capped) {
    ShowMessage(reporter,
                "FOLIOKNIT_THREADS=%s is more than the %u %s here; %u %s used",
                threads_asked, cores, cores == 1 ? "core" : "cores", cores,
                cores == 1 ? "is" : "are");
  }
  // One thread copies every page itself, as the programs always did.
  std::unique_ptr<PageWorkers> workers;
  if (threads->count > 1)
    workers = std::make_unique<PageWorkers>(threads->count);
  ProgressStream progress;
  const int exit_status =
      driver(args, Console{{reporter, progress.get()}, &status, workers.get()});
  status.Clear();
  // Progress that could not be written is a failure a script must see.
  if (!progress.Close() && exit_status == 0) {
    ShowMessage(reporter,
                "Could not write the progress lines to standard output");
    return 1;
  }
  if (exit_status == 0) status.Summarize();
  return exit_status;
}
