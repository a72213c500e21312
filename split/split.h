// foliosnip: writes the pages of one TIFF file out again, into numbered
// files of a fixed number of pages each, or the pages a page list names
// into one file.
#pragma once

#include <string>
#include <vector>

#include "console.h"

// Runs foliosnip on its arguments (the program name left out) and returns
// the exit status: 0 all done, 2 unusable command line, 1 any failure.
int RunSplit(const std::vector<std::string>& args, const Console& console);
