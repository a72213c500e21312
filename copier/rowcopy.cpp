#include "rowcopy.h"

#include <algorithm>
#include <cstring>

namespace {

// The encoder's buffer for encoded data; it is stored each time it fills,
// appending to the strip.
constexpr tmsize_t kEncodedBuffer = tmsize_t{1} << 20;

bool CodecWorksByRows(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      return true;
    default:
      return false;
  }
}

}  // namespace

StripRange StripRangeOf(TIFF* reader, uint32_t strip) {
  uint32_t height = 0;
  uint32_t rows_per_strip = 0;
  TIFFGetField(reader, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(reader, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  const uint32_t rows =
      std::clamp<uint32_t>(rows_per_strip, 1, std::max(height, 1u));
  const uint32_t strips_per_plane = std::max<uint32_t>(
      static_cast<uint32_t>((uint64_t{height} + rows - 1) / rows), 1);
  const uint32_t first_row = (strip % strips_per_plane) * rows;
  return StripRange{first_row,
                    std::min(rows, height - std::min(height, first_row)),
                    static_cast<uint16_t>(strip / strips_per_plane)};
}

bool CopiesByRows(TIFF* reader, uint64_t decoded_size) {
  if (decoded_size <= kLargestWholeStrip || TIFFIsTiled(reader)) return false;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(reader, TIFFTAG_PHOTOMETRIC, &photometric);
  return CodecWorksByRows(compression) && photometric != PHOTOMETRIC_YCBCR &&
         TIFFScanlineSize(reader) > 0;
}

tmsize_t RowBufferSize(TIFF* reader) { return TIFFScanlineSize(reader); }

bool PrepareRowWriting(TIFF* encoder) {
  return encoder != nullptr &&
         TIFFWriteBufferSetup(encoder, nullptr, kEncodedBuffer) == 1;
}

bool StripRowsReadable(TIFF* reader, uint32_t strip, void* buffer) {
  const StripRange range = StripRangeOf(reader, strip);
  for (uint32_t i = 0; i < range.rows; ++i) {
    if (TIFFReadScanline(reader, buffer, range.first_row + i, range.plane) < 0)
      return false;
  }
  return true;
}

StripRows CopyStripRows(TIFF* reader, BlockOut& out, uint32_t strip,
                        void* buffer, bool blank) {
  TIFF* encoder = out.encoder();
  const StripRange range = StripRangeOf(reader, strip);
  const tmsize_t row_size = TIFFScanlineSize(reader);
  StripRows copied;
  copied.readable = !blank;
  for (uint32_t i = 0; i < range.rows; ++i) {
    const uint32_t row = range.first_row + i;
    // Blank first, as for whole blocks: a decoder that gives up part way
    // through a row must not leave the row before it in its place.
    std::memset(buffer, 0, static_cast<size_t>(row_size));
    if (copied.readable &&
        TIFFReadScanline(reader, buffer, row, range.plane) < 0) {
      copied.readable = false;
    }
    if (copied.readable) copied.read += static_cast<uint64_t>(row_size);
    if (TIFFWriteScanline(encoder, buffer, row, range.plane) < 0 ||
        !out.StoreEncoded(strip)) {
      copied.writable = false;
      break;  // the encoder has lost its place in the strip
    }
    copied.wrote += static_cast<uint64_t>(row_size);
  }
  // The strip is finished here, not when the next one starts: its last
  // bytes belong before anything else is stored.
  if (TIFFFlushData(encoder) != 1 || !out.StoreEncoded(strip))
    copied.writable = false;
  return copied;
}
