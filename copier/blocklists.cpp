#include "blocklists.h"

#include <tiffio.h>

#include <array>
#include <optional>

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

namespace {

// The lists of a page that stores one list of one kind, as nearly every
// page does; nothing when it stores more.
std::optional<BlockLists> SingleList(const RawDirectory& stored) {
  std::array<const RawEntry*, 4> found{};  // 273, 279, 324, 325
  for (const RawEntry& entry : stored.entries) {
    const int kind = entry.tag == TIFFTAG_STRIPOFFSETS      ? 0
                     : entry.tag == TIFFTAG_STRIPBYTECOUNTS ? 1
                     : entry.tag == TIFFTAG_TILEOFFSETS     ? 2
                     : entry.tag == TIFFTAG_TILEBYTECOUNTS  ? 3
                                                            : -1;
    if (kind < 0) continue;
    if (found[static_cast<size_t>(kind)] != nullptr) return std::nullopt;
    found[static_cast<size_t>(kind)] = &entry;
  }
  if ((found[0] != nullptr && found[2] != nullptr) ||
      (found[1] != nullptr && found[3] != nullptr))
    return std::nullopt;
  BlockLists lists;
  lists.image.offsets = found[2] != nullptr ? found[2] : found[0];
  lists.image.byte_counts = found[3] != nullptr ? found[3] : found[1];
  return lists;
}

}  // namespace

BlockLists ListsOf(const RawDirectory& stored) {
  if (std::optional<BlockLists> single = SingleList(stored)) return *single;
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
