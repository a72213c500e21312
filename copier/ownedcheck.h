// Decoding the blocks of an image a page owns only to see that they can
// be, here or on another thread.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "blocks.h"
#include "blockwork.h"

// Decodes the blocks of the image a handle stands on, one at a time.
class BlockDecoder {
 public:
  BlockDecoder(TIFF* side, bool tiled);
  // Whether libtiff can read the image at all; nothing is decoded if not.
  bool readable() const { return static_cast<bool>(buffer_); }
  bool Decodes(uint32_t block);

 private:
  TIFF* side_;
  bool tiled_;
  bool by_rows_ = false;
  tmsize_t size_ = 0;
  std::unique_ptr<void, BufferFree> buffer_;
};

// An owned image whose blocks are decoded to be checked, as the page's
// directory describes it.
struct CheckedImage {
  uint64_t offset = 0;  // of its directory
  uint32_t blocks = 0;
  bool tiled = false;
  uint64_t block_bytes = 0;  // decoded, at most
};

// What checking an image's blocks told: how many could not be decoded
// (nothing when libtiff cannot read the image at all), and the notes
// libtiff made on the way, to be told on the page's reader.
struct CheckOutcome {
  std::optional<uint32_t> undecodable;
  std::vector<TiffNote> notes;
};

// Checks made ahead of the writer, which takes their outcome in place of
// decoding the blocks itself.
class OwnedChecks {
 public:
  virtual ~OwnedChecks() = default;
  // The outcome of checking the image whose directory is at offset, with
  // `blocks` blocks; nothing to check it here.
  virtual std::optional<CheckOutcome> Take(uint64_t offset, uint32_t blocks,
                                           bool tiled) = 0;
};
