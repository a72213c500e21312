// What both programs do around their driver: help and version, and where
// messages and progress go.
#pragma once

#include <string>
#include <vector>

#include "console.h"

struct ProgramInfo {
  const char* name;  // "foliosnip" or "folioknit"
  const char* help;  // the usage text for --help
};

using Driver = int (*)(const std::vector<std::string>& args,
                       const Console& console);

// Runs the driver on the command line and returns the exit status.
// "--help", "-h" and "--version" as the only argument are answered on
// standard output instead. Progress lines go to standard output unless it
// is a terminal; a terminal on standard error gets a status line, and a
// line that sums up a run that did all it was asked.
int RunProgram(int argc, char** argv, const ProgramInfo& info, Driver driver);
