// The directories a page owns (see ownedgraph.h), written into the output
// with the page by our own directory writer: each as its input stores it,
// pointing where its input points, the images among them with their blocks.
// libtiff writes only the page's own directory, which points at them.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "ownedcheck.h"
#include "pagecopy.h"
#include "rawdirectory.h"
#include "report.h"

// A pointer entry the page's own directory must hold: its tag and type as
// the input has them, and where the directories it points to went (0
// where the input held 0).
struct PagePointer {
  uint16_t tag;
  uint16_t type;
  std::vector<uint64_t> offsets;
};

// Writes the directories owned by the page the reader stands on, whose
// directory as stored is `page_directory`, after everything in the
// writer's file, and returns the pointers to them. A directory that cannot
// be carried is left out (and so is every pointer to it) and told; `whole`
// is then set to false. The page is not touched. The checks of images'
// blocks made ahead are taken from `checks` (may be null).
std::vector<PagePointer> CopyOwnedDirectories(
    TIFF* reader, TIFF* writer, const RawDirectory& page_directory,
    const PageLabel& page, const Report& report, CopyMode mode,
    OwnedChecks* checks, bool& whole);

// The images among those directories whose blocks that copy decodes to
// check them, in the order it checks them.
std::vector<CheckedImage> CheckedImagesOwned(TIFF* reader,
                                             const RawDirectory& page_directory,
                                             CopyMode mode);

// The most bytes the directories owned by the page whose directory, stored
// at `offset`, is `page` can take in an output of either kind; 0, at the
// cost of one look at its entries, for a page that owns none.
uint64_t OwnedBytesBound(const RawFile& input, const RawDirectory& page,
                         uint64_t offset);
