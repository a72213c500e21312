// Where a driver stands in the chain of an input's pages.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "rawdirectory.h"

// The chain is followed as the file stores it, and libtiff reads a page
// only where its copy needs that (see OutputPages::Add): on documents of
// many small pages libtiff's work on each directory cost more than the
// copy. The chain ends where libtiff's walk through it ends.
class PageCursor {
 public:
  // Stands on the reader's current page.
  explicit PageCursor(TIFF* reader);

  // Where the current page's directory lies.
  uint64_t offset() const;

  // The current page's directory as stored; null where it could not be
  // read.
  const RawDirectory* directory() const {
    return directory_ ? &*directory_ : nullptr;
  }

  // True when no page follows the current one.
  bool Last() const;

  // Moves to the next page; false when it cannot be read (a loop, a
  // directory that is not there, a read that failed).
  bool Next();

  // The system's error number for a read of the file that failed on the
  // way to a page that could not be read, or since, 0 where none did; a
  // failing disk is told as such, not as a damaged chain. Taken once.
  int TakeReadError();

 private:
  RawFile file_;
  TIFF* reader_;
  // A read of a directory failed: whatever follows cannot be known, so
  // the chain does not end here.
  bool read_failed_ = false;
  int read_error_ = 0;
  uint64_t offset_ = 0;
  uint64_t next_ = 0;  // 0: the chain ends
  std::optional<RawDirectory> directory_;
  std::unordered_set<uint64_t> seen_;
};
