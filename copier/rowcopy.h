// Copying strips too large to decode whole, one row at a time.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "blockout.h"

// Where strip number `strip` of the reader's current page lies: its first
// row, how many rows it holds (fewer in the last strip of each plane) and
// its plane.
struct StripRange {
  uint32_t first_row;
  uint32_t rows;
  uint16_t plane;
};
StripRange StripRangeOf(TIFF* reader, uint32_t strip);

// Strips that decode to more than this are copied row by row.
inline constexpr uint64_t kLargestWholeStrip = uint64_t{16} << 20;

// True when the reader's current page has strips of decoded_size bytes,
// more than kLargestWholeStrip, under a codec that libtiff can read and
// write a row at a time within a strip (none, PackBits, LZW, Deflate, the
// fax codecs, LZMA, Zstandard). Tiles and subsampled YCbCr cannot be.
bool CopiesByRows(TIFF* reader, uint64_t decoded_size);

// The buffer CopyStripRows needs: one row of the page.
tmsize_t RowBufferSize(TIFF* reader);

// Prepares the encoder, before the page's first strip, to encode rows
// through a small buffer rather than one as large as a strip.
bool PrepareRowWriting(TIFF* encoder);

// True when every row of strip number `strip` of the reader's current page
// decodes, read one at a time through buffer (RowBufferSize bytes) and
// kept nowhere: damage is found without room for the whole strip.
bool StripRowsReadable(TIFF* reader, uint32_t strip, void* buffer);

struct StripRows {
  uint64_t read = 0;     // decoded bytes read
  uint64_t wrote = 0;    // decoded bytes written
  bool readable = true;  // every row could be read
  bool writable = true;  // every row could be written
};

// Copies strip number `strip` of the reader's current page out as the same
// strip, row by row through the encoder, through buffer (RowBufferSize
// bytes); what the encoder writes is stored as it comes, so that no more
// than its buffer's worth is held. After a row that cannot be read the
// rest of the strip is written blank: a decoder that lost its place would
// only report every row again. A `blank` strip is not read at all.
StripRows CopyStripRows(TIFF* reader, BlockOut& out, uint32_t strip,
                        void* buffer, bool blank = false);
