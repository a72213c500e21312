// Page-list mode: the pages a page list names, in its order and with its
// repeats, into one output file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputfile.h"
#include "pageindex.h"

// True when the listed pages (counted from 1), each counted as often as
// it is listed, must go into a BigTIFF output: the bound of each is in
// index (see IndexPages); pages the input lacks count nothing.
bool ListedPagesNeedBigTiff(const PageIndex& index,
                            const std::vector<int32_t>& pages,
                            uint64_t big_tiff_from);

// Writes the listed pages (counted from 1) into output_name; `index`
// holds where each input page starts (see IndexPages). A listed page the
// input does not have is skipped and reported; when none is left, no file
// is created. Returns false, after telling the user, when anything was
// skipped or failed.
bool WriteListedPages(const SplitInput& input, const PageIndex& index,
                      const std::vector<int32_t>& pages,
                      const std::string& output_name, const Console& console);
