// Where each page of the input starts, and the most each can take in an
// output, from one walk of its directories as the file stores them: a
// listed page is reached at once instead of by walking the chain from the
// first page, and an output's kind is chosen before it is written.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pagewalk.h"
#include "tifffile.h"

// A walk of the input's pages (see pagewalk.h) through a handle and buffer
// of its own, so that it leaves the reader, and what the reader's buffer
// holds, as they were.
class InputWalk {
 public:
  // The input that reader reads, called name in libtiff's messages.
  InputWalk(TIFF* reader, const std::string& name);
  PageWalk& pages() { return walk_; }
  TIFF* tiff() const { return tiff_; }

 private:
  TiffFile file_;
  TIFF* tiff_;  // the walk's handle
  PageWalk walk_;
};

struct PageIndex {
  // The directory offset of every page the walk can reach, first page
  // first; its size is the page count.
  std::vector<uint64_t> offsets;
  // The most each of those pages can take in an output (PageBytesBound).
  std::vector<uint64_t> bounds;
  // False when a damaged chain ended the index early. libtiff does not
  // always say so: a loop is only a warning to it, and a chain cut off
  // inside a directory looks like its end.
  bool whole = true;
  // The system's error number where a read failed on the way, else 0.
  int read_error = 0;
};

// Indexes the pages; the reader stays on its page.
PageIndex IndexPages(TIFF* reader, const std::string& name);

// The pages of an input from the one about to be copied on, walked ahead
// of the copy as far as the bounds and the count need.
class PagesAhead {
 public:
  PagesAhead(TIFF* reader, const std::string& name) : walk_(reader, name) {}

  // The sum of the bounds of the next `pages` pages (fewer where the chain
  // ends), which the copy is about to take.
  uint64_t TakeBound(uint64_t pages);

  // How many pages the input has, all told.
  uint64_t Count();

 private:
  InputWalk walk_;
  std::deque<uint64_t> bounds_;  // of the pages walked and not yet taken
};
