// Chunk mode: the input's pages in order, into numbered files of at most
// a fixed number of pages each.
#pragma once

#include <cstdint>
#include <string>

#include "outputfile.h"
#include "outputnames.h"

struct ChunkPlan {
  const NameParts& names;
  const std::string& separator;
  int32_t pages_per_file;  // at least 1
};

// Writes every page from the reader's current one (the first) on. A file is
// created only when a page is ready for it, so none is left empty. Returns
// false, after telling the user, when anything failed; the files finished
// before a failure stay.
bool WriteChunks(const SplitInput& input, const ChunkPlan& plan,
                 const Console& console);
