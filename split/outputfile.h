// Creating one of foliosnip's output files.
#pragma once

#include <string>

#include "outputpages.h"

// The input being split, as the output side needs to know it.
struct SplitInput {
  TIFF* reader;
  const std::string& name;
  CopyMode copy_mode;
};

// True when name is short enough to be a file name here; tells the user
// otherwise. Such a name is refused, never cut to one nobody wrote.
bool NameFits(const std::string& name, const Console& console);

// Creates the output file `name` (BigTIFF when big) in the input's byte
// order. Refuses, after telling
// the user, a name longer than a file name may be here and a name that
// leads to the input file itself, which creating would empty. The file
// appears under its name only when the output is finished.
OutputPages CreateOutput(const std::string& name, const SplitInput& input,
                         bool big, const Console& console);
