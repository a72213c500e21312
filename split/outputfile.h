// Creating and finishing one of foliosnip's output files.
#pragma once

#include <string>

#include "pagecopy.h"
#include "tifffile.h"

// The input being split, as the output side needs to know it.
struct SplitInput {
  TIFF* reader;
  const std::string& name;
};

// True when name is short enough to be a file name here; tells the user
// otherwise. Such a name is refused, never cut to one nobody wrote.
bool NameFits(const std::string& name, const Console& console);

// Creates the output file `name` (BigTIFF when big). Refuses, after telling
// the user, a name longer than a file name may be here and a name that
// leads to the input file itself, which creating would empty. Returns an
// empty TiffFile when nothing was created.
TiffFile CreateOutput(const std::string& name, const SplitInput& input,
                      bool big, const Console& console);

// Closes the output, which finishes its last page. Returns false, after
// telling the user, when libtiff reported an error on it.
bool FinishOutput(TiffFile& output, const std::string& name,
                  const Console& console);
