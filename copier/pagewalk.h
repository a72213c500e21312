// A walk along a file's chain of pages that reads each page's directory
// once, as the file stores it, and tells where each page lies and the most
// it can take in an output: what the page index, the page count and the
// choice of BigTIFF all need, without libtiff's costly reading of each
// directory.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "ownedtree.h"
#include "rawdirectory.h"

// Whether libtiff reads the directory as a page's at all: it reads none of
// no entries or of more than it allows.
bool ReadableAsPage(const RawDirectory& directory);

struct WalkedPage {
  uint64_t offset;   // of the page's directory
  uint64_t bound;    // see PageBytesBound
  uint64_t entries;  // in the directory
  // The link to the next page, where the file holds it (see link_cut).
  std::optional<uint64_t> link;
};

// The chain ends where libtiff's walk through it ends: at a link of 0, at
// a directory reached before (a loop), and at a directory whose entries
// cannot be read or whose count libtiff refuses.
class PageWalk {
 public:
  // Walks the file that tiff reads, from its first page on; tiff must
  // stay open while the walk goes on. It may be opened for its header
  // only: no directory of it is read through libtiff.
  explicit PageWalk(TIFF* tiff);

  // The next page; nothing once the chain has ended.
  std::optional<WalkedPage> Next();

  // Pages walked so far.
  uint64_t pages() const { return pages_; }

  // False when the chain broke off rather than ended: a loop, a directory
  // that cannot be read, or a last directory that reaches past the end of
  // the file (see RawFile::Holds). Known once Next has told the end.
  bool whole() const { return whole_; }

 private:
  void Break() {
    whole_ = false;
    next_ = 0;
  }

  RawFile file_;
  uint64_t next_;  // the directory to read next, 0 at the end
  std::unordered_set<uint64_t> seen_;
  OwnedBoundMemo owned_;
  uint64_t pages_ = 0;
  bool whole_ = true;
};
