// What is stored in place of a strip or tile that could not be decoded.
#pragma once

#include <tiffio.h>

#include "blockout.h"

enum class InPlaceOf {
  kCompressed,  // its own compressed bytes, which other decoders may read
  kStandIn,     // a blank or one-byte stand-in: no compressed bytes to be had
};

struct Replacement {
  InPlaceOf kind;
  tmsize_t wrote;  // negative when it could not be stored
};

// Reads and stores the compressed bytes of `block` of the reader's page, as
// far as the file holds them; -1 when there are none to be had (a block
// past the end of the file, a zero count, no memory) or they could not be
// stored.
tmsize_t CarryCompressed(TIFF* reader, BlockOut& out, bool tiled,
                         uint32_t block);

// A stand-in for a block: `bytes` zero bytes, encoded when `encoded` (a
// blank band), stored as compressed data otherwise (one byte marks the
// block damaged without losing the rest).
struct StandIn {
  bool encoded;
  tmsize_t bytes;
};

// Stores the compressed bytes of `block` when they can be had and
// `compressed_fits`, otherwise the stand-in, built in `buffer`, which must
// hold stand_in.bytes.
Replacement ReplaceUnreadable(TIFF* reader, BlockOut& out, bool tiled,
                              uint32_t block, bool compressed_fits,
                              StandIn stand_in, void* buffer);
