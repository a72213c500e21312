// folioknit: appends every page of every input to one output file.
#pragma once

#include <string>
#include <vector>

#include "console.h"

// Runs folioknit on its arguments (the program name left out) and returns
// the exit status: 0 all done, 2 unusable command line, 1 any failure.
int RunCombine(const std::vector<std::string>& args, const Console& console);
