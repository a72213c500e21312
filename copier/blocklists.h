// The lists of blocks a page's directory stores: the one libtiff reads the
// page's image from, and any it does not read, which are the file's all
// the same.
#pragma once

#include <vector>

#include "rawdirectory.h"

struct BlockList {
  const RawEntry* offsets = nullptr;
  const RawEntry* byte_counts = nullptr;  // null where none goes with them
};

struct BlockLists {
  // What libtiff reads: the first TileOffsets entry where there is one,
  // else the first StripOffsets entry (it takes the later tag, and the
  // first of a tag stored twice), and likewise for the byte counts.
  BlockList image;
  // Every other list, offsets and byte counts of a kind paired in the
  // order stored (a page that lists strips and tiles, a list stored
  // twice); byte_counts null where there are fewer of them than of
  // offsets.
  std::vector<BlockList> others;
  // Byte counts beyond the offsets of their kind: numbers, carried as
  // stored.
  std::vector<const RawEntry*> unpaired_byte_counts;
};

BlockLists ListsOf(const RawDirectory& stored);

// Whether the entry is one of a page's block lists (offsets or byte
// counts of strips or tiles).
bool IsBlockListTag(uint16_t tag);
