#include "blocklists.h"

#include <tiffio.h>

namespace {

std::vector<const RawEntry*> EntriesOf(const RawDirectory& stored,
                                       uint16_t tag) {
  std::vector<const RawEntry*> entries;
  for (const RawEntry& entry : stored.entries)
    if (entry.tag == tag) entries.push_back(&entry);
  return entries;
}

// Pairs a kind's offsets with its byte counts in the order stored, leaving
// out the entries of the image's list.
void AddOthers(std::vector<const RawEntry*> offsets,
               std::vector<const RawEntry*> byte_counts, BlockLists& lists) {
  std::erase(offsets, lists.image.offsets);
  std::erase(byte_counts, lists.image.byte_counts);
  for (size_t i = 0; i < offsets.size(); ++i)
    lists.others.push_back(
        {offsets[i], i < byte_counts.size() ? byte_counts[i] : nullptr});
  for (size_t i = offsets.size(); i < byte_counts.size(); ++i)
    lists.unpaired_byte_counts.push_back(byte_counts[i]);
}

}  // namespace

bool IsBlockListTag(uint16_t tag) {
  return tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
         tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS;
}

BlockLists ListsOf(const RawDirectory& stored) {
  const std::vector<const RawEntry*> strips =
      EntriesOf(stored, TIFFTAG_STRIPOFFSETS);
  const std::vector<const RawEntry*> strip_counts =
      EntriesOf(stored, TIFFTAG_STRIPBYTECOUNTS);
  const std::vector<const RawEntry*> tiles =
      EntriesOf(stored, TIFFTAG_TILEOFFSETS);
  const std::vector<const RawEntry*> tile_counts =
      EntriesOf(stored, TIFFTAG_TILEBYTECOUNTS);
  BlockLists lists;
  const bool tiles_are_image = !tiles.empty();
  const std::vector<const RawEntry*>& offsets =
      tiles_are_image ? tiles : strips;
  if (!offsets.empty()) lists.image.offsets = offsets.front();
  if (!tile_counts.empty()) {
    lists.image.byte_counts = tile_counts.front();
  } else if (!strip_counts.empty()) {
    lists.image.byte_counts = strip_counts.front();
  }
  // The byte counts libtiff took belong to the image, whichever kind they
  // are stored under; the rest pair with offsets of their own kind.
  AddOthers(strips, strip_counts, lists);
  AddOthers(tiles, tile_counts, lists);
  return lists;
}
