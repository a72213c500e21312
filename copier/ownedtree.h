// The directories a page owns (see ownedgraph.h), written into the output
// with the page by our own directory writer: each as its input stores it,
// pointing where its input points, the images among them with their blocks.
// The page's own directory, written after them, points at them.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ownedcheck.h"
#include "ownedgraph.h"
#include "pagecopy.h"
#include "rawdirectory.h"
#include "report.h"

// A pointer entry of the page's own directory, stored at `at` in the
// input, and where the directories it points to went (0 where the input
// held 0); none where every one was left out.
struct PagePointer {
  uint64_t at;
  std::vector<uint64_t> offsets;
};

// Writes the directories owned by the page whose directory, stored at
// `page_offset` in the reader's file, is `page_directory`, after
// everything in the output, and returns the pointers to them. A directory
// that cannot be carried is left out (and so is every pointer to it) and
// told; `whole` is then set to false. The checks of images' blocks made
// ahead are taken from `checks` (may be null). Directories an earlier page
// of the same input wrote to this output are in `written`: they are pointed
// at, not written again; those written now are added.
std::vector<PagePointer> CopyOwnedDirectories(
    TIFF* reader, const RawFile& output, const RawDirectory& page_directory,
    uint64_t page_offset, const PageLabel& page, const Report& report,
    CopyMode mode, OwnedChecks* checks, WrittenDirectories& written,
    bool& whole);

// The images among those directories whose blocks that copy decodes to
// check them, in the order it checks them.
std::vector<CheckedImage> CheckedImagesOwned(TIFF* reader,
                                             const RawDirectory& page_directory,
                                             uint64_t page_offset,
                                             CopyMode mode,
                                             const WrittenDirectories& written);

// The bound of the last page measured, kept for the pages after it whose
// pointers hold the same offsets: a file whose every page shares one long
// chain of directories is read once, not once a page.
struct OwnedBoundMemo {
  std::vector<std::pair<uint16_t, std::vector<uint64_t>>> pointers;
  std::unordered_set<uint64_t> offsets;  // of the directories measured
  uint64_t bound = 0;
  bool kept = false;
};

// The most bytes the directories owned by the page whose directory, stored
// at `offset`, is `page` can take in an output of either kind; 0, at the
// cost of one look at its entries, for a page that owns none. What pages
// share is counted for each, as an output of one page holds it too.
uint64_t OwnedBytesBound(const RawFile& input, const RawDirectory& page,
                         uint64_t offset, OwnedBoundMemo* memo = nullptr);
