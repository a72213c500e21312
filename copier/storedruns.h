// Moving the stored bytes of a page's blocks from file to file without
// passing them through libtiff or the copier.
#pragma once

#include <tiffio.h>

#include <cstdint>

// Blocks whose stored bytes follow one another in the input are copied
// into the output by means the copier does not know (the files behind the
// handles), ahead of the raw writes that then put them in the page.
class StoredRuns {
 public:
  virtual ~StoredRuns() = default;
  // Copies `size` bytes of the reader's file, from `offset` on, to the end
  // of the writer's file. The writer's raw block writes that follow, each
  // appending the next of those bytes in order, only count them and do not
  // read what they are given. False when the bytes must travel as usual:
  // these handles offer no such copy, or it failed, which the writer then
  // reports as a failed write.
  virtual bool CopyAhead(TIFF* reader, TIFF* writer, uint64_t offset,
                         uint64_t size) = 0;
};
