// The way out for the blocks of one page: bytes stored as they are, or
// decoded bytes encoded first by a libtiff writer in memory that the
// copier set up for the page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "blocksink.h"
#include "scratchwriter.h"

// Where a block's bytes lie in the file a reader reads.
struct StoredPlace {
  TIFF* reader;
  uint64_t offset;
  uint64_t size;
};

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
  // page and stores what came of them; or, where the bytes the input
  // stores for the block at `stored` (which decode to the same) differ
  // from the encoding, those. Returns what encoding returned (the bytes
  // taken), or -1 when they could not be encoded or stored. The encoder
  // may change the bytes in place (a predictor works so).
  tmsize_t Encode(uint32_t block, bool tiled, void* data, tmsize_t size,
                  const StoredPlace* stored = nullptr);

  // Stores what the encoder wrote since the last call as the next piece of
  // the block, for strips encoded a row at a time. False when it could
  // not be stored.
  bool StoreEncoded(uint32_t block);

 private:
  std::optional<bool> SameAsStored(const StoredPlace& stored);
  bool PutStored(uint32_t block, const StoredPlace& stored);
  bool ResizePiece(uint64_t size);

  BlockSink& sink_;
  ScratchWriter* encoder_;
  std::vector<uint8_t> encoded_;
  std::vector<uint8_t> piece_;  // of stored bytes, read a piece at a time
};
