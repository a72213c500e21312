// Where each page of the input starts, so that a listed page can be
// reached at once instead of by walking the chain from the first page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

struct PageIndex {
  // The directory offset of every page the reader can reach, first page
  // first; its size is the page count.
  std::vector<uint64_t> offsets;
  // False when a damaged chain ended the index early. libtiff does not
  // always say so: a loop is only a warning to it, and a chain cut off
  // inside a directory looks like its end.
  bool whole = true;
};

// Indexes the pages; leaves the reader on the last page it could read.
PageIndex IndexPages(TIFF* reader);

// Makes the page at offset the reader's current page.
bool SelectPage(TIFF* reader, uint64_t offset);
