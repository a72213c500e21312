#include "unreadable.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct BufferFree {
  void operator()(void* buffer) const { _TIFFfree(buffer); }
};

}  // namespace

// The buffer is obtained only here: damage is rare, and a page's largest
// compressed block can be as large as its decoded one.
tmsize_t CarryCompressed(TIFF* reader, BlockOut& out, bool tiled,
                         uint32_t block) {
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
      tiled ? TIFFReadRawTile(reader, block, buffer.get(), size)
            : TIFFReadRawStrip(reader, block, buffer.get(), size);
  if (read <= 0) return -1;
  return out.Store(block, buffer.get(), read);
}

Replacement ReplaceUnreadable(TIFF* reader, BlockOut& out, bool tiled,
                              uint32_t block, bool compressed_fits,
                              StandIn stand_in, void* buffer) {
  if (compressed_fits) {
    const tmsize_t wrote = CarryCompressed(reader, out, tiled, block);
    if (wrote >= 0) return {InPlaceOf::kCompressed, wrote};
  }
  // Leaving the block out would leave the page without its block table,
  // and readers would stop at that page: the pages after it would be lost
  // too. A stand-in keeps the page readable.
  std::memset(buffer, 0, static_cast<size_t>(stand_in.bytes));
  const tmsize_t wrote = stand_in.encoded
                             ? out.Encode(block, tiled, buffer, stand_in.bytes)
                             : out.Store(block, buffer, stand_in.bytes);
  return {InPlaceOf::kStandIn, wrote};
}
