// "/RAW"'s copy of a page whose blocks all move as its file stores them,
// found from its directory as stored, without libtiff's reading of it:
// on documents of many small pages, libtiff's work on each directory cost
// more than moving the blocks. Pages that need more than that (samples to
// turn around, a codec to decode, a directory that is not what it should
// be) are left to the copy through libtiff (see pagecopy.h), which tells
// what it finds.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "blocklists.h"
#include "blocksink.h"
#include "rawdirectory.h"
#include "report.h"

struct StoredBlocks {
  bool tiled = false;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sizes;
  // What each block's progress line shows: the bytes decoding would give,
  // as the copy that decodes shows them, or those moved where a codec is
  // never decoded.
  std::vector<uint64_t> shown;
  // Whether the default mode decodes them (to encode them again or to find
  // damage); else it moves them as stored too.
  bool decoded_by_default = false;
};

// The blocks of the page stored as `stored` in `input`, when "/RAW" can
// move them as stored into an output of the given byte order without
// libtiff reading the page; nothing otherwise.
std::optional<StoredBlocks> StoredBlocksOf(const RawFile& input,
                                           const RawDirectory& stored,
                                           bool big_endian_output);

// How many blocks the page lists when not one of them holds data (every
// byte count is 0, as a writer that never wrote them leaves them), and
// whether they are tiles; nothing otherwise. libtiff would read such a
// page from bytes it guesses at.
std::optional<uint32_t> BlocksWithoutData(const RawFile& input,
                                          const RawDirectory& stored,
                                          bool& tiled);

// Stores the blocks in the sink, printing a line for each, in runs where
// their bytes follow one another (see BlockSink::PutRun). False, after
// telling the user, when a block could not be stored.
bool CopyStoredBlocks(TIFF* reader, const RawFile& input,
                      const StoredBlocks& blocks, BlockSink& sink,
                      const PageLabel& page, const Report& report);

// Some writers list more blocks than a page's size holds; no reader reads
// them, but they are the file's, and the entries list them. Stores those
// of the page stored as `stored` past the `blocks` its layout holds, as
// stored (one past the end of the file as no bytes), and counts them in.
// False when one could not be stored.
bool StoreBlocksPastTheImage(const RawFile& input, const RawDirectory& stored,
                             uint32_t& blocks, BlockSink& sink);

// Stores every block of a list the image is not read from (see
// BlockLists) as stored, block by block into the sink. False when one
// could not be stored; nothing when the list cannot be read (offsets
// without byte counts, or not as many of each).
std::optional<bool> StoreBlockList(const RawFile& input, const BlockList& list,
                                   BlockSink& sink);
