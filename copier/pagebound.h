// The most bytes a page can take in an output, judged from what the input
// stores for it, before anything is copied.
#pragma once

#include <tiffio.h>

#include <cstdint>

// The bound for the reader's current page: its directory, and its blocks
// as the copier will write them (see the reasons in pagebound.cpp), and the
// same for each of its sub-images.
uint64_t PageBytesBound(TIFF* reader);

// The sum of the bounds of the current page and of up to `pages` - 1 pages
// after it (fewer where the chain ends or breaks). The reader is back on
// the current page afterwards; false when it could not be put back.
bool PagesBytesBound(TIFF* reader, uint64_t pages, uint64_t& bound);
