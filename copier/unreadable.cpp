#include "unreadable.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct BufferFree {
  void operator()(void* buffer) const { _TIFFfree(buffer); }
};

tmsize_t WriteRaw(TIFF* writer, uint32_t block, void* bytes, tmsize_t size) {
  return TIFFIsTiled(writer) ? TIFFWriteRawTile(writer, block, bytes, size)
                             : TIFFWriteRawStrip(writer, block, bytes, size);
}

}  // namespace

// The buffer is obtained only here: damage is rare, and a page's largest
// compressed block can be as large as its decoded one.
tmsize_t CarryCompressed(TIFF* reader, TIFF* writer, uint32_t block) {
  // A block cut off by the end of the file is carried as far as it goes.
  const uint64_t offset = TIFFGetStrileOffset(reader, block);
  const uint64_t file_size = TIFFGetSizeProc(reader)(TIFFClientdata(reader));
  if (offset >= file_size) return -1;
  const uint64_t bytes =
      std::min(TIFFGetStrileByteCount(reader, block), file_size - offset);
  if (bytes == 0) return -1;
  const auto size = static_cast<tmsize_t>(bytes);
  std::unique_ptr<void, BufferFree> buffer(_TIFFmalloc(size));
  if (!buffer) return -1;
  const tmsize_t read =
      TIFFIsTiled(reader) ? TIFFReadRawTile(reader, block, buffer.get(), size)
                          : TIFFReadRawStrip(reader, block, buffer.get(), size);
  if (read <= 0) return -1;
  return WriteRaw(writer, block, buffer.get(), read);
}

bool CompressedBytesFit(TIFF* reader, TIFF* writer) {
  uint16_t read_codec = COMPRESSION_NONE;
  uint16_t write_codec = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &read_codec);
  TIFFGetFieldDefaulted(writer, TIFFTAG_COMPRESSION, &write_codec);
  if (read_codec != write_codec) return false;
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(reader, TIFFTAG_BITSPERSAMPLE, &bits);
  return bits <= 8 || TIFFIsBigEndian(reader) == TIFFIsBigEndian(writer);
}

Replacement ReplaceUnreadable(TIFF* reader, TIFF* writer, uint32_t block,
                              bool compressed_fits, StandIn stand_in,
                              void* buffer) {
  if (compressed_fits) {
    const tmsize_t wrote = CarryCompressed(reader, writer, block);
    if (wrote >= 0) return {InPlaceOf::kCompressed, wrote};
  }
  // Leaving the block out would make libtiff write the page without its
  // block table, and readers would stop at that page: the pages after it
  // would be lost too. A stand-in keeps the page readable.
  std::memset(buffer, 0, static_cast<size_t>(stand_in.bytes));
  tmsize_t wrote = 0;
  if (!stand_in.encoded) {
    wrote = WriteRaw(writer, block, buffer, stand_in.bytes);
  } else if (TIFFIsTiled(writer)) {
    wrote = TIFFWriteEncodedTile(writer, block, buffer, stand_in.bytes);
  } else {
    wrote = TIFFWriteEncodedStrip(writer, block, buffer, stand_in.bytes);
  }
  return {InPlaceOf::kStandIn, wrote};
}
