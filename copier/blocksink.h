// Where the blocks of a page go: the output file, or a worker's hands.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

// Takes a page's blocks in the order they are copied, each as the bytes to
// store for it.
class BlockSink {
 public:
  virtual ~BlockSink() = default;

  // Stores `size` bytes as block `block`; a second call for the block
  // stored last appends to it (a strip encoded a row at a time). False
  // when they could not be stored.
  virtual bool Put(uint32_t block, const uint8_t* data, uint64_t size) = 0;

  // Stores as block `block` the `size` bytes at `offset` in the reader's
  // file, without passing them through the copier. False when they must
  // travel through Put instead: nothing of them was stored.
  virtual bool PutStored(TIFF* /*reader*/, uint32_t /*block*/,
                         uint64_t /*offset*/, uint64_t /*size*/) {
    return false;
  }

  // Stores blocks first, first + 1, ... as the bytes stored one after
  // another at `offset` in the reader's file, `sizes` bytes each, by means
  // the copier does not know (the files behind the handles). False when
  // they must travel block by block instead: nothing of them was stored.
  virtual bool PutRun(TIFF* /*reader*/, uint64_t /*offset*/, uint32_t /*first*/,
                      const std::vector<uint64_t>& /*sizes*/) {
    return false;
  }

  // True once the place the blocks go can take no more (an output file
  // whose write failed): its owner tells that once, for the whole page,
  // so the blocks it refused are not told one by one.
  virtual bool Broken() const { return false; }
};
