// The directories a page owns, as its input file stores them: every
// directory reached from the page's own through entries that point to
// directories (SubIFD, EXIF, GPS, interoperability, private IFD-typed
// tags), in any directory so reached, and the chains behind them. They are
// read without libtiff's understanding of them, so that they can be written
// back entry by entry, with their types, counts, arrays, chains, nesting
// and sharing as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rawdirectory.h"

inline constexpr int32_t kNoDirectory = -1;
// A pointer of 0, which leads nowhere and is kept as it is.
inline constexpr int32_t kNullPointer = -2;

struct OwnedEntry {
  uint64_t at = 0;  // where the entry itself is, in the input
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t value_at = 0;  // in the input; inside the entry when it fits there
  uint64_t size = 0;      // bytes of value: count times the type's size
  // The value's bytes in the input's byte order, when held; a large value
  // is read from the input again when it is written.
  std::vector<uint8_t> held;
  bool is_held = false;
  // For an entry that points to directories: the directory each of its
  // values leads to, kNoDirectory where it leads nowhere that can be
  // carried, kNullPointer for a 0.
  std::vector<int32_t> targets;
  bool points = false;
};

struct OwnedDirectory {
  uint64_t offset = 0;  // in the input
  // Where an earlier page of the same output already wrote it: it is
  // pointed at there, not read or written again.
  std::optional<uint64_t> written_at;
  std::vector<OwnedEntry> entries;
  int32_t next = kNoDirectory;  // the directory chained behind this one
  // How the directory was first reached, for naming it: through element
  // `via_index` of entry `via_tag` of `parent` (kNoDirectory: the page), or,
  // when via_tag is 0, as the via_index-th directory chained behind parent.
  int32_t parent = kNoDirectory;
  uint16_t via_tag = 0;
  uint64_t via_index = 0;
};

// Something found on the way that cannot be carried as it is: a pointer or
// chain link that leads nowhere it can be followed, or an entry that cannot
// be read.
struct OwnedProblem {
  // The directory holding the pointer, chain link or entry (kNoDirectory:
  // the page's own), the entry's tag (0: the chain link) and element.
  int32_t from = kNoDirectory;
  uint16_t tag = 0;
  uint64_t index = 0;
  bool entry = false;  // the entry itself, not where it leads
  std::string why;
  // Problems of the same tag and kind met after this one (of any tag, for
  // a limit reached), counted rather than kept: a hostile file may hold
  // millions.
  uint64_t more = 0;
  bool limit = false;  // one of the limits on what a page may own
};

struct OwnedGraph {
  std::vector<OwnedDirectory> directories;
  // Indices into directories, each after every directory it points to or
  // chains to: the order to write them in, so that every offset a
  // directory holds is known when it is written.
  std::vector<int32_t> write_order;
  // The pointer entries of the page's own directory.
  std::vector<OwnedEntry> roots;
  std::vector<OwnedProblem> problems;

  bool empty() const { return roots.empty(); }
};

// A directory of an input already in an output: where it went, and the
// input page whose copy wrote it.
struct WrittenDirectory {
  uint64_t at = 0;
  uint64_t page = 0;  // the offset of that page's directory
  // Whether another input page points at it too: the input shares it
  // between pages.
  bool shared = false;
};
// The directories of one input already in an output, by their offset in the
// input.
using WrittenDirectories = std::unordered_map<uint64_t, WrittenDirectory>;

// Reads the graph owned by the page whose directory is `page` (already read
// at `page_offset`) in `file`. A directory in `written` (may be null) that
// pages of the input share (another page wrote it, or points at it too) is
// taken as it went there, and what lies behind it is not read: pages that
// share it in the input share it in the output. A page copied again whose
// directory no other page shares writes its own, as readers take one
// directory reached from two copies of a page for a fault. What cannot be read,
// loops and what goes past the limits (directories, levels of nesting, bytes of
// values) are left out and listed in problems; the rest is read.
OwnedGraph ReadOwnedGraph(const RawFile& file, const RawDirectory& page,
                          uint64_t page_offset,
                          const WrittenDirectories* written = nullptr);

// True when the directory holds any entry that points to a directory: the
// test a page without owned directories pays for.
bool HasOwnedPointers(const RawDirectory& directory);
