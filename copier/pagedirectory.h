// A page's own directory in its output: the entries its input stores, each
// as stored (see DirectoryWriter), but for what says where the page's
// blocks and the directories it owns went, its place among the output's
// pages, an encoding the copy had to change, and the old file's free space.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "directorywriter.h"
#include "ownedtree.h"
#include "pagecopy.h"
#include "rawdirectory.h"
#include "report.h"

// A list of blocks the image is not read from (see BlockLists), stored at
// offsets_at and byte_counts_at in the input (0: no byte counts), and
// where its blocks went.
struct MovedList {
  uint64_t offsets_at = 0;
  uint64_t byte_counts_at = 0;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> byte_counts;
};

struct PageChanges {
  bool tiled = false;  // the blocks are stored as tiles
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> byte_counts;
  std::vector<MovedList> other_lists;
  const Reencoding* reencoding = nullptr;
  std::vector<PagePointer> pointers;
  // The page number and total a page that stores a page number is given;
  // nothing to leave its page number out.
  std::optional<std::pair<uint16_t, uint16_t>> number;
};

// Whether the page's directory holds a page number.
bool HasPageNumber(const RawDirectory& stored);

// Writes the directory of the page stored as `stored` in the writer's input
// after everything in its output, chained to nothing, and returns where it
// went; nothing when the output could not be written. What of it cannot be
// carried is told, and `whole` is then set to false; values that lie past
// the end of the input are left out without a word (see RawFile::Holds).
std::optional<uint64_t> WritePageDirectory(const DirectoryWriter& writer,
                                           const RawDirectory& stored,
                                           const PageChanges& changes,
                                           const PageLabel& page,
                                           const Report& report, bool& whole);
