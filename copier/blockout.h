// The way out for the blocks of one page: bytes stored as they are, or
// decoded bytes encoded first by a libtiff writer in memory that the
// copier set up for the page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "blocksink.h"
#include "scratchwriter.h"

class BlockOut {
 public:
  // encoder: null for a page whose blocks are never encoded here.
  BlockOut(BlockSink& sink, ScratchWriter* encoder)
      : sink_(sink), encoder_(encoder) {}

  TIFF* encoder() const { return encoder_ ? encoder_->get() : nullptr; }
  BlockSink& sink() const { return sink_; }

  // Stores the bytes as the block; size, or -1 when they could not be.
  tmsize_t Store(uint32_t block, const void* data, tmsize_t size);

  // Encodes `size` decoded bytes as strip or tile `block` of the encoder's
  // page and stores what came of them. Returns what encoding returned (the
  // bytes taken), or -1 when they could not be encoded or stored. The
  // encoder may change the bytes in place (a predictor works so).
  tmsize_t Encode(uint32_t block, bool tiled, void* data, tmsize_t size);

  // Stores what the encoder wrote since the last call as the next piece of
  // the block, for strips encoded a row at a time. False when it could
  // not be stored.
  bool StoreEncoded(uint32_t block);

 private:
  BlockSink& sink_;
  ScratchWriter* encoder_;
  std::vector<uint8_t> encoded_;
};
