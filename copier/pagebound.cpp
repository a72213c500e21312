#include "pagebound.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codecs.h"
#include "ownedtree.h"
#include "tifftypes.h"

namespace {

// What a directory may take when nothing can be read of it: far more than
// the usual few hundred bytes.
constexpr uint64_t kUnreadableDirectory = uint64_t{64} << 10;
// Fields the writer may add to a page (a planar configuration, a page
// number) and the padding between values.
constexpr uint64_t kAddedFields = 1024;
// Each block takes an offset and a byte count in the output.
constexpr uint64_t kBytesPerBlock = 16;
// More values than a TIFF field has samples: such an entry is damage.
constexpr uint64_t kMostSamples = 65535;

uint64_t Saturated(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t Product(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// a * b * 3 / 2, never wrapping round.
uint64_t AndAHalf(uint64_t a, uint64_t b) {
  const uint64_t product = Product(a, b);
  return Saturated(product, product / 2);
}

uint64_t RoundedUp(uint64_t value, uint64_t unit) {
  return Product((value / unit) + (value % unit != 0 ? 1 : 0), unit);
}

// The fields of a page that decide how large its blocks can be, as its
// directory stores them; absent fields take TIFF's defaults.
struct Image {
  uint64_t width = 0;
  uint64_t length = 0;
  uint64_t tile_width = 0;  // 0: the page is in strips
  uint64_t tile_length = 0;
  uint64_t rows_per_strip = UINT32_MAX;
  uint64_t samples = 1;
  uint64_t bits = 1;  // the widest sample
  uint64_t planar = PLANARCONFIG_CONTIG;
  uint64_t photometric = 0;
  uint16_t compression = COMPRESSION_NONE;
  const RawEntry* offsets = nullptr;
  const RawEntry* byte_counts = nullptr;

  // One offset and one byte count for each block; libtiff makes up byte
  // counts that are missing.
  uint64_t blocks() const {
    if (byte_counts != nullptr) return byte_counts->count;
    return offsets != nullptr ? offsets->count : 0;
  }
};

// The largest of the entry's values; `otherwise` when it has none that
// can be read. Most entries hold one number, read from the entry itself.
uint64_t Largest(const RawFile& file, const RawEntry& entry,
                 uint64_t otherwise) {
  if (entry.count == 1 && (entry.type == TIFF_SHORT ||
                           entry.type == TIFF_LONG || entry.type == TIFF_LONG8))
    return file.Number(entry.field.data(), TypeSize(entry.type));
  const std::optional<std::vector<uint64_t>> values =
      file.ReadNumbers(entry, kMostSamples);
  if (!values || values->empty()) return otherwise;
  return *std::max_element(values->begin(), values->end());
}

Image ImageOf(const RawFile& file, const RawDirectory& page) {
  Image image;
  for (const RawEntry& entry : page.entries) {
    switch (entry.tag) {
      case TIFFTAG_IMAGEWIDTH:
        image.width = Largest(file, entry, 0);
        break;
      case TIFFTAG_IMAGELENGTH:
        image.length = Largest(file, entry, 0);
        break;
      case TIFFTAG_TILEWIDTH:
        image.tile_width = Largest(file, entry, 0);
        break;
      case TIFFTAG_TILELENGTH:
        image.tile_length = Largest(file, entry, 0);
        break;
      case TIFFTAG_ROWSPERSTRIP:
        image.rows_per_strip = Largest(file, entry, UINT32_MAX);
        break;
      case TIFFTAG_SAMPLESPERPIXEL:
        image.samples = Largest(file, entry, 1);
        break;
      case TIFFTAG_BITSPERSAMPLE:
        image.bits = Largest(file, entry, 1);
        break;
      case TIFFTAG_PLANARCONFIG:
        image.planar = Largest(file, entry, PLANARCONFIG_CONTIG);
        break;
      case TIFFTAG_PHOTOMETRIC:
        image.photometric = Largest(file, entry, 0);
        break;
      case TIFFTAG_COMPRESSION:
        image.compression =
            static_cast<uint16_t>(Largest(file, entry, COMPRESSION_NONE));
        break;
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_TILEOFFSETS:
        image.offsets = &entry;
        break;
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_TILEBYTECOUNTS:
        image.byte_counts = &entry;
        break;
      default:
        break;
    }
  }
  return image;
}

// The bytes of the directory as the input stores it: the entries, and the
// values too large to sit in them.
uint64_t DirectoryBytes(const RawFile& file, const RawDirectory& page) {
  const uint64_t in_entry = file.FieldSize();
  const uint64_t file_size = file.Size();
  uint64_t bytes =
      file.CountSize() + page.entries.size() * file.EntrySize() + in_entry;
  for (const RawEntry& entry : page.entries) {
    const uint64_t width =
        std::max(TIFFDataWidth(static_cast<TIFFDataType>(entry.type)), 1);
    // A count no file could hold is damage; the values are not read.
    const uint64_t size =
        entry.count > file_size / width ? 0 : entry.count * width;
    if (size > in_entry) bytes = Saturated(bytes, size);
  }
  return bytes;
}

// The blocks' stored bytes, each counted where it is listed: pages or
// blocks that share their data get a copy each in the output.
uint64_t StoredBlockBytes(const RawFile& file, const Image& image) {
  const uint64_t file_size = file.Size();
  // Byte counts libtiff makes up reach no further than the file.
  if (image.byte_counts == nullptr)
    return image.offsets != nullptr ? file_size : 0;
  if (image.byte_counts->count == 1)
    return std::min(Largest(file, *image.byte_counts, file_size), file_size);
  const std::optional<std::vector<uint64_t>> counts =
      file.ReadNumbers(*image.byte_counts, file_size);
  if (!counts) return file_size;  // damage: as much as the file could hold
  uint64_t total = 0;
  for (const uint64_t count : *counts)
    total = Saturated(total, std::min(count, file_size));
  return total;
}

// A decoded block at its largest: samples subsampled (YCbCr) are counted
// as if they were not, on a grid rounded up to the largest subsampling.
uint64_t DecodedBlockBytes(const Image& image) {
  const bool subsampled = image.photometric == PHOTOMETRIC_YCBCR;
  const uint64_t grid = subsampled ? 4 : 1;
  const bool tiled = image.tile_width != 0;
  const uint64_t width =
      RoundedUp(tiled ? image.tile_width : image.width, grid);
  const uint64_t rows = RoundedUp(
      tiled ? image.tile_length : std::min(image.rows_per_strip, image.length),
      grid);
  const uint64_t samples =
      image.planar == PLANARCONFIG_SEPARATE ? 1 : image.samples;
  const uint64_t row_bits = Product(Product(width, samples), image.bits);
  return Product(RoundedUp(row_bits, 8) / 8, rows);
}

// The blocks as the copier writes them. Compressed bytes travel unchanged.
// Encoded again under the same codec they come out within a few percent
// of what another encoder stored (the codec's own fields decide its
// choices); an eighth more is allowed. Uncompressed blocks may be written
// in full where the input stores less (a blank stand-in for a cut strip).
// Pages rewritten under LZW count their decoded size and a half again:
// LZW's worst case is a 12-bit code for each byte.
uint64_t BlockBytes(const RawFile& file, const Image& image, uint64_t blocks) {
  const uint64_t stored = StoredBlockBytes(file, image);
  switch (ChooseCodecTransfer(image.compression).transfer) {
    case Transfer::kCompressed:
    case Transfer::kCheckedCompressed:
      return stored;
    case Transfer::kReencode:
      if (image.compression == COMPRESSION_NONE)
        return std::max(stored, Product(DecodedBlockBytes(image), blocks));
      return Saturated(stored, stored / 8);
    case Transfer::kRgb:
      return AndAHalf(Product(image.width, image.length), 3);
    case Transfer::kLosslessCodec:
      return AndAHalf(Product(DecodedBlockBytes(image), blocks), 1);
  }
  return stored;
}

// Whether the entry holds an 8-byte integer beyond 32 bits. A classic
// file has no 8-byte numbers: libtiff writes them as 4-byte ones there and
// refuses the whole directory when one does not fit, so such a page goes
// only into a BigTIFF file. Entries of more values than a field has
// samples are taken not to fit.
bool WiderThan32Bits(const RawFile& file, RawEntry entry) {
  const uint16_t type = entry.type;
  if (type != TIFF_LONG8 && type != TIFF_SLONG8) return false;
  entry.type = TIFF_LONG8;  // the same bytes, read as unsigned
  const std::optional<std::vector<uint64_t>> numbers =
      file.ReadNumbers(entry, kMostSamples);
  return !numbers ||
         std::any_of(numbers->begin(), numbers->end(),
                     [type](uint64_t n) { return BeyondFourBytes(type, n); });
}

}  // namespace

uint64_t PageBytesBound(const RawFile& file, uint64_t offset,
                        const RawDirectory& page, OwnedBoundMemo* memo) {
  for (const RawEntry& entry : page.entries)
    if (WiderThan32Bits(file, entry)) return UINT64_MAX;
  const Image image = ImageOf(file, page);
  const uint64_t blocks = image.blocks();
  uint64_t bound = Saturated(DirectoryBytes(file, page), kAddedFields);
  bound = Saturated(bound, Product(blocks, kBytesPerBlock));
  bound = Saturated(bound, BlockBytes(file, image, blocks));
  return Saturated(bound, OwnedBytesBound(file, page, offset, memo));
}

uint64_t PageBytesBound(TIFF* reader) {
  const RawFile file(reader);
  const uint64_t offset = TIFFCurrentDirOffset(reader);
  const std::optional<RawDirectory> page = file.ReadPageDirectory(offset);
  if (!page) return kUnreadableDirectory;
  return PageBytesBound(file, offset, *page);
}
