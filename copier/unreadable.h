// What is written in place of a strip or tile that could not be decoded.
#pragma once

#include <tiffio.h>

enum class InPlaceOf {
  kCompressed,  // its own compressed bytes, which other decoders may read
  kStandIn,     // a blank or one-byte stand-in: no compressed bytes to be had
};

struct Replacement {
  InPlaceOf kind;
  tmsize_t wrote;  // negative when the writer refused it
};

// True when the reader's compressed blocks mean the same in the writer: the
// same codec with the page's settings carried, and no wide samples moving
// into the other byte order.
bool CompressedBytesFit(TIFF* reader, TIFF* writer);

// Reads and writes the compressed bytes of `block`, as far as the file
// holds them; -1 when there are none to be had (a block past the end of
// the file, a zero count, no memory) or the writer refused them.
tmsize_t CarryCompressed(TIFF* reader, TIFF* writer, uint32_t block);

// A stand-in for a block: `bytes` zero bytes, encoded by the writer when
// `encoded` (a blank band), written as compressed data otherwise (one byte
// marks the block damaged without losing the rest).
struct StandIn {
  bool encoded;
  tmsize_t bytes;
};

// Writes the compressed bytes of `block` when they can be had and
// `compressed_fits`, otherwise the stand-in, built in `buffer`, which must
// hold stand_in.bytes.
Replacement ReplaceUnreadable(TIFF* reader, TIFF* writer, uint32_t block,
                              bool compressed_fits, StandIn stand_in,
                              void* buffer);
