// Where each page of the input starts, so that a listed page can be
// reached at once instead of by walking the chain from the first page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

// The directory offset of every page the reader can reach, first page
// first; its size is the page count. Leaves the reader on the last page it
// could read. A damaged chain ends the index there (libtiff reports why).
std::vector<uint64_t> IndexPages(TIFF* reader);

// Makes the page at offset the reader's current page.
bool SelectPage(TIFF* reader, uint64_t offset);
