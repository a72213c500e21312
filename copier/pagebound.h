// The most bytes a page can take in an output, judged from what the input
// stores for it, before anything is copied.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "ownedtree.h"
#include "rawdirectory.h"

// The bound for the page whose directory, stored at `offset` in `file`, is
// `page`: its directory, its blocks as the copier will write them (see the
// reasons in pagebound.cpp), and the directories it owns with their
// images; the largest number of all for a page that only a BigTIFF file
// can hold (8-byte numbers beyond 32 bits). Read from the stored directory
// alone, without libtiff's reading of it, so that walking a chain of pages
// to measure them costs little.
// `memo` (may be null) keeps what the pages after it may share.
uint64_t PageBytesBound(const RawFile& file, uint64_t offset,
                        const RawDirectory& page,
                        OwnedBoundMemo* memo = nullptr);

// The same for the reader's current page.
uint64_t PageBytesBound(TIFF* reader);
