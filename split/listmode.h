// Page-list mode: the pages a page list names, in its order and with its
// repeats, into one output file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputfile.h"

// How many times the list names its most often listed page (at least 1).
// An output can be no larger than the input read that many times over.
uint64_t MostRepeats(const std::vector<int32_t>& pages, size_t page_count);

// Writes the listed pages (counted from 1) into output_name; `offsets`
// holds where each input page starts (see IndexPages). A listed page the
// input does not have is skipped and reported; when none is left, no file
// is created. Returns false, after telling the user, when anything was
// skipped or failed.
bool WriteListedPages(const SplitInput& input,
                      const std::vector<uint64_t>& offsets,
                      const std::vector<int32_t>& pages,
                      const std::string& output_name, const Console& console);
