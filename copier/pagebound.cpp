#include "pagebound.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs.h"
#include "ownedtree.h"
#include "rawdirectory.h"
#include "sidereader.h"

namespace {

// What a directory may take when nothing can be read of it: far more than
// the usual few hundred bytes.
constexpr uint64_t kUnreadableDirectory = uint64_t{64} << 10;
// Fields the writer may add to a page (a planar configuration, a page
// number) and the padding between values.
constexpr uint64_t kAddedFields = 1024;
// Each block takes an offset and a byte count in the output.
constexpr uint64_t kBytesPerBlock = 16;

uint64_t Saturated(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t FileSize(TIFF* reader) {
  return TIFFGetSizeProc(reader)(TIFFClientdata(reader));
}

// a * b * 3 / 2, never wrapping round.
uint64_t AndAHalf(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return Saturated(product, product / 2);
}

// The bytes of the current directory as the input stores it: the entries,
// and the values too large to sit in them. Read from the file, as libtiff
// keeps no record of it.
uint64_t DirectoryBytes(TIFF* reader) {
  const std::optional<RawDirectory> directory =
      RawFile(reader).ReadDirectory(TIFFCurrentDirOffset(reader));
  if (!directory) return kUnreadableDirectory;
  const bool big = TIFFIsBigTIFF(reader);
  const uint64_t in_entry = big ? 8 : 4;
  const uint64_t file_size = FileSize(reader);
  uint64_t bytes =
      (big ? 8 : 2) + directory->entries.size() * (big ? 20 : 12) + in_entry;
  for (const RawEntry& entry : directory->entries) {
    const uint64_t width =
        std::max(TIFFDataWidth(static_cast<TIFFDataType>(entry.type)), 1);
    // A count no file could hold is damage; the values are not read.
    const uint64_t size =
        entry.count > file_size / width ? 0 : entry.count * width;
    if (size > in_entry) bytes = Saturated(bytes, size);
  }
  return bytes;
}

uint64_t StoredBlockBytes(TIFF* reader, uint32_t blocks) {
  const uint64_t file_size = FileSize(reader);
  uint64_t total = 0;
  for (uint32_t i = 0; i < blocks; ++i)
    total = Saturated(total,
                      std::min(TIFFGetStrileByteCount(reader, i), file_size));
  return total;
}

uint64_t DecodedBytes(TIFF* reader, uint32_t blocks) {
  const tmsize_t block =
      TIFFIsTiled(reader) ? TIFFTileSize(reader) : TIFFStripSize(reader);
  uint64_t total = 0;
  if (__builtin_mul_overflow(
          static_cast<uint64_t>(std::max<tmsize_t>(block, 0)), uint64_t{blocks},
          &total))
    return UINT64_MAX;
  return total;
}

// The blocks as the copier writes them. Compressed bytes travel unchanged.
// Encoded again under the same codec they come out within a few percent
// of what another encoder stored (the codec's own fields decide its
// choices); an eighth more is allowed. Uncompressed blocks may be written
// in full where the input stores less (a blank stand-in for a cut strip).
// Pages rewritten under LZW count their decoded size and a half again:
// LZW's worst case is a 12-bit code for each byte.
uint64_t BlockBytes(TIFF* reader) {
  const uint32_t blocks = TIFFIsTiled(reader) ? TIFFNumberOfTiles(reader)
                                              : TIFFNumberOfStrips(reader);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  const uint64_t stored = StoredBlockBytes(reader, blocks);
  switch (ChooseCodecTransfer(compression).transfer) {
    case Transfer::kCompressed:
    case Transfer::kCheckedCompressed:
      return stored;
    case Transfer::kReencode:
      if (compression == COMPRESSION_NONE)
        return std::max(stored, DecodedBytes(reader, blocks));
      return Saturated(stored, stored / 8);
    case Transfer::kRgb: {
      uint32_t width = 0;
      uint32_t height = 0;
      TIFFGetField(reader, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(reader, TIFFTAG_IMAGELENGTH, &height);
      return AndAHalf(uint64_t{width} * height, 3);
    }
    case Transfer::kLosslessCodec:
      return AndAHalf(DecodedBytes(reader, blocks), 1);
  }
  return stored;
}

uint64_t ImageBytesBound(TIFF* reader) {
  const uint32_t blocks = TIFFIsTiled(reader) ? TIFFNumberOfTiles(reader)
                                              : TIFFNumberOfStrips(reader);
  uint64_t bound = Saturated(DirectoryBytes(reader), kAddedFields);
  bound = Saturated(bound, uint64_t{blocks} * kBytesPerBlock);
  return Saturated(bound, BlockBytes(reader));
}

}  // namespace

uint64_t PageBytesBound(TIFF* reader) {
  return Saturated(ImageBytesBound(reader), OwnedBytesBound(reader));
}

bool PagesBytesBound(TIFF* reader, uint64_t pages, uint64_t& bound) {
  const uint64_t start = TIFFCurrentDirOffset(reader);
  bound = 0;
  for (uint64_t page = 1;; ++page) {
    bound = Saturated(bound, PageBytesBound(reader));
    if (page >= pages || TIFFLastDirectory(reader) ||
        !TIFFReadDirectory(reader))
      break;
  }
  return TIFFCurrentDirOffset(reader) == start ||
         TIFFSetSubDirectory(reader, start) == 1;
}
