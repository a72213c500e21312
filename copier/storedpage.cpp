#include "storedpage.h"

#include <algorithm>
#include <vector>

#include "blocklists.h"
#include "blocks.h"
#include "bufferedinput.h"
#include "codecs.h"
#include "reason.h"
#include "tifftypes.h"

namespace {

// Blocks are read through a buffer of this size, whatever their size.
constexpr uint64_t kChunk = uint64_t{1} << 20;
// Runs smaller than this gain nothing from being copied apart from the
// buffers that carry every other piece of the output.
constexpr uint64_t kSmallestRun = uint64_t{256} << 10;
// More values than a field of a page has samples.
constexpr uint64_t kMostValues = 65535;

// Codecs whose blocks decode to the plain size their fields give, as the
// progress lines of a copy that decodes them show it.
bool DecodesToPlainSize(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      return true;
    default:
      return false;
  }
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// The page's fields as its directory stores them, each stored once.
class Fields {
 public:
  Fields(const RawFile& input, const RawDirectory& stored)
      : input_(input), stored_(stored) {}

  // The entry of the tag; null when absent. `sound` turns false when it is
  // stored twice.
  const RawEntry* Entry(uint16_t tag) {
    const RawEntry* found = nullptr;
    for (const RawEntry& entry : stored_.entries) {
      if (entry.tag != tag) continue;
      if (found != nullptr) sound = false;
      found = &entry;
    }
    return found;
  }

  // The values of the tag as numbers; `otherwise` when absent.
  std::vector<uint64_t> All(uint16_t tag, std::vector<uint64_t> otherwise) {
    const RawEntry* entry = Entry(tag);
    if (entry == nullptr) return otherwise;
    std::optional<std::vector<uint64_t>> numbers =
        input_.ReadNumbers(*entry, kMostValues);
    if (!numbers || numbers->empty() || entry->type == TIFF_IFD ||
        entry->type == TIFF_IFD8) {
      sound = false;
      return otherwise;
    }
    return std::move(*numbers);
  }

  // The one value of the tag; `otherwise` when absent. Read from the
  // entry itself, as every page has a dozen of them.
  uint64_t One(uint16_t tag, uint64_t otherwise) {
    const RawEntry* entry = Entry(tag);
    if (entry == nullptr) return otherwise;
    const size_t size = TypeSize(entry->type);
    const bool number = entry->type == TIFF_BYTE || entry->type == TIFF_SHORT ||
                        entry->type == TIFF_LONG || entry->type == TIFF_LONG8;
    if (!number || entry->count != 1 || size > input_.FieldSize()) {
      sound = false;
      return otherwise;
    }
    return size == 1 ? entry->field[0]
                     : input_.Number(entry->field.data(), size);
  }

  bool Has(uint16_t tag) { return Entry(tag) != nullptr; }

  bool sound = true;

 private:
  const RawFile& input_;
  const RawDirectory& stored_;
};

struct Layout {
  uint64_t width = 0;
  uint64_t length = 0;
  uint64_t bits = 1;
  uint64_t samples = 1;  // in one block
  uint64_t planes = 1;
  bool tiled = false;
  uint64_t tile_width = 0;
  uint64_t tile_length = 0;
  uint64_t rows_per_strip = 0;  // at most the page's length

  uint64_t PerPlane() const {
    if (tiled) return CeilDiv(width, tile_width) * CeilDiv(length, tile_length);
    return CeilDiv(length, rows_per_strip);
  }

  // What decoding the block gives, as libtiff sizes it.
  uint64_t DecodedSize(uint64_t block) const {
    if (tiled) return tile_length * CeilDiv(tile_width * bits * samples, 8);
    const uint64_t first_row = (block % PerPlane()) * rows_per_strip;
    const uint64_t rows = std::min(rows_per_strip, length - first_row);
    return rows * CeilDiv(width * bits * samples, 8);
  }
};

// Sizes past these are damage or a hostile file, left to libtiff.
constexpr uint64_t kLargestSide = uint64_t{1} << 31;
constexpr uint64_t kMostBits = 64;
constexpr uint64_t kMostBlocks = uint64_t{1} << 24;

std::optional<Layout> LayoutOf(Fields& fields) {
  Layout layout;
  layout.width = fields.One(TIFFTAG_IMAGEWIDTH, 0);
  layout.length = fields.One(TIFFTAG_IMAGELENGTH, 0);
  const std::vector<uint64_t> bits = fields.All(TIFFTAG_BITSPERSAMPLE, {1});
  const uint64_t samples = fields.One(TIFFTAG_SAMPLESPERPIXEL, 1);
  const uint64_t planar = fields.One(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  layout.bits = bits.front();
  const bool same_bits = std::all_of(
      bits.begin(), bits.end(), [&](uint64_t b) { return b == layout.bits; });
  if (!same_bits || layout.bits == 0 || layout.bits > kMostBits ||
      samples == 0 || samples > kMostBits || layout.width == 0 ||
      layout.length == 0 || layout.width > kLargestSide ||
      layout.length > kLargestSide ||
      (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) ||
      fields.One(TIFFTAG_IMAGEDEPTH, 1) != 1 ||
      fields.One(TIFFTAG_TILEDEPTH, 1) != 1)
    return std::nullopt;
  layout.planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  layout.samples = planar == PLANARCONFIG_SEPARATE ? 1 : samples;
  layout.tiled =
      fields.Has(TIFFTAG_TILEWIDTH) || fields.Has(TIFFTAG_TILELENGTH);
  if (layout.tiled) {
    layout.tile_width = fields.One(TIFFTAG_TILEWIDTH, 0);
    layout.tile_length = fields.One(TIFFTAG_TILELENGTH, 0);
    if (layout.tile_width == 0 || layout.tile_length == 0 ||
        layout.tile_width > kLargestSide || layout.tile_length > kLargestSide)
      return std::nullopt;
  } else {
    const uint64_t rows = fields.One(TIFFTAG_ROWSPERSTRIP, UINT32_MAX);
    if (rows == 0) return std::nullopt;
    layout.rows_per_strip = std::min(rows, layout.length);
  }
  if (!fields.sound || layout.PerPlane() * layout.planes > kMostBlocks)
    return std::nullopt;
  return layout;
}

// The codec's part: whether its blocks can move as stored without
// libtiff, and what their lines show.
bool CodecAllows(Fields& fields, const RawFile& input, const Layout& layout,
                 bool big_endian_output, bool& shows_decoded,
                 uint16_t& compression) {
  compression =
      static_cast<uint16_t>(fields.One(TIFFTAG_COMPRESSION, COMPRESSION_NONE));
  const Transfer transfer = ChooseCodecTransfer(compression).transfer;
  if (transfer != Transfer::kCompressed &&
      transfer != Transfer::kCheckedCompressed &&
      transfer != Transfer::kReencode)
    return false;
  shows_decoded = transfer != Transfer::kCompressed;
  if (shows_decoded && !DecodesToPlainSize(compression)) return false;
  // Subsampled colour decodes to sizes of its own.
  if (shows_decoded && fields.Has(TIFFTAG_PHOTOMETRIC) &&
      fields.One(TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_YCBCR)
    return false;
  // Samples wider than a byte are stored in the file's byte order.
  return layout.bits <= 8 || input.big_endian() == big_endian_output;
}

// libtiff reads no palette page without a colour map of the size its
// samples give; such a page is left to it, to be told of.
bool PaletteReadable(Fields& fields, const Layout& layout) {
  if (!fields.Has(TIFFTAG_PHOTOMETRIC) ||
      fields.One(TIFFTAG_PHOTOMETRIC, 0) != PHOTOMETRIC_PALETTE)
    return true;
  const RawEntry* map = fields.Entry(TIFFTAG_COLORMAP);
  return map != nullptr && map->type == TIFF_SHORT && layout.bits <= 16 &&
         map->count == uint64_t{3} << layout.bits;
}

}  // namespace

std::optional<StoredBlocks> StoredBlocksOf(const RawFile& input,
                                           const RawDirectory& stored,
                                           bool big_endian_output) {
  if (!input.Holds(stored)) return std::nullopt;
  Fields fields(input, stored);
  const std::optional<Layout> layout = LayoutOf(fields);
  if (!layout) return std::nullopt;
  bool shows_decoded = false;
  uint16_t compression = COMPRESSION_NONE;
  if (!CodecAllows(fields, input, *layout, big_endian_output, shows_decoded,
                   compression) ||
      !PaletteReadable(fields, *layout))
    return std::nullopt;
  StoredBlocks blocks;
  blocks.tiled = layout->tiled;
  blocks.decoded_by_default =
      compression != COMPRESSION_NONE &&
      ChooseCodecTransfer(compression).transfer != Transfer::kCompressed;
  const uint64_t count = layout->PerPlane() * layout->planes;
  const RawEntry* offsets =
      fields.Entry(blocks.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
  const RawEntry* sizes = fields.Entry(blocks.tiled ? TIFFTAG_TILEBYTECOUNTS
                                                    : TIFFTAG_STRIPBYTECOUNTS);
  if (offsets == nullptr || sizes == nullptr || !fields.sound ||
      offsets->count != count || sizes->count != count)
    return std::nullopt;
  std::optional<std::vector<uint64_t>> read_offsets =
      input.ReadNumbers(*offsets, count);
  std::optional<std::vector<uint64_t>> read_sizes =
      input.ReadNumbers(*sizes, count);
  if (!read_offsets || !read_sizes) return std::nullopt;
  blocks.offsets = std::move(*read_offsets);
  blocks.sizes = std::move(*read_sizes);
  const uint64_t file_size = input.Size();
  blocks.shown.reserve(count);
  for (uint64_t block = 0; block < count; ++block) {
    const uint64_t offset = blocks.offsets[block];
    const uint64_t size = blocks.sizes[block];
    const uint64_t decoded = layout->DecodedSize(block);
    // What libtiff reads otherwise than as stored: an empty block, one
    // past the end of the file, an uncompressed one cut short (decoding
    // reads on past it).
    if (size == 0 || offset > file_size || size > file_size - offset ||
        (compression == COMPRESSION_NONE && size < decoded))
      return std::nullopt;
    blocks.shown.push_back(shows_decoded ? decoded : size);
  }
  return blocks;
}

namespace {

// The blocks from `first` on whose stored bytes follow one another.
uint64_t RunEnd(const StoredBlocks& blocks, uint64_t first, uint64_t& bytes) {
  bytes = 0;
  uint64_t end = first;
  while (end < blocks.offsets.size() &&
         blocks.offsets[end] == blocks.offsets[first] + bytes) {
    bytes += blocks.sizes[end];
    ++end;
  }
  return end;
}

bool StoreBlock(const RawFile& input, uint64_t offset, uint64_t size,
                uint32_t block, std::vector<uint8_t>& buffer, BlockSink& sink) {
  for (uint64_t done = 0; done < size;) {
    const uint64_t piece = std::min(size - done, kChunk);
    if (buffer.size() < piece) buffer.resize(piece);
    if (!input.Read(offset + done, buffer.data(), piece) ||
        !sink.Put(block, buffer.data(), piece))
      return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool CopyStoredBlocks(TIFF* reader, const RawFile& input,
                      const StoredBlocks& blocks, BlockSink& sink,
                      const PageLabel& page, const Report& report) {
  std::vector<uint8_t> buffer;
  uint32_t unwritten = 0;
  const auto count = static_cast<uint32_t>(blocks.offsets.size());
  for (uint32_t block = 0; block < count;) {
    uint64_t bytes = 0;
    const auto end = static_cast<uint32_t>(RunEnd(blocks, block, bytes));
    if (bytes >= kSmallestRun &&
        sink.PutRun(reader, blocks.offsets[block], block,
                    std::vector<uint64_t>(blocks.sizes.begin() + block,
                                          blocks.sizes.begin() + end))) {
      for (; block < end; ++block) {
        const auto shown = static_cast<tmsize_t>(blocks.shown[block]);
        PrintBlockProgress(report, shown, shown);
      }
      continue;
    }
    const bool stored = sink.PutStored(reader, block, blocks.offsets[block],
                                       blocks.sizes[block]) ||
                        StoreBlock(input, blocks.offsets[block],
                                   blocks.sizes[block], block, buffer, sink);
    const auto shown = static_cast<tmsize_t>(blocks.shown[block]);
    if (!stored) ++unwritten;
    PrintBlockProgress(
        report, stored ? shown : static_cast<tmsize_t>(blocks.sizes[block]),
        stored ? shown : -1);
    ++block;
  }
  // A block the sink would take but the input could not give: the output
  // tells of its own failure, once, for the whole page.
  if (unwritten > 0 && !sink.Broken())
    ShowMessage(report.messages,
                "Could not read %u of the %u %s of page %s%s; they were left "
                "out",
                unwritten, count, blocks.tiled ? "tiles" : "strips",
                PageOfFile(page).c_str(),
                Reason(BufferedInput::TakeReadError(reader)).c_str());
  return unwritten == 0;
}

namespace {

// Stores the listed blocks from `first` on as stored; one past the end of
// the file as no bytes. False when one could not be stored.
bool StoreListed(const RawFile& input, const std::vector<uint64_t>& offsets,
                 const std::vector<uint64_t>& sizes, uint32_t first,
                 BlockSink& sink) {
  const uint64_t file_size = input.Size();
  std::vector<uint8_t> buffer;
  for (uint32_t block = first; block < offsets.size(); ++block) {
    const uint64_t offset = offsets[block];
    const uint64_t size = sizes[block];
    const bool inside = offset <= file_size && size <= file_size - offset;
    if (!(inside ? StoreBlock(input, offset, size, block, buffer, sink)
                 : sink.Put(block, nullptr, 0)))
      return false;
  }
  return true;
}

// The list's offsets and byte counts, as many of each; nothing otherwise.
std::optional<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>>
NumbersOf(const RawFile& input, const BlockList& list) {
  if (list.offsets == nullptr || list.byte_counts == nullptr ||
      list.offsets->count != list.byte_counts->count ||
      list.offsets->count > kMostBlocks)
    return std::nullopt;
  std::optional<std::vector<uint64_t>> offsets =
      input.ReadNumbers(*list.offsets, kMostBlocks);
  std::optional<std::vector<uint64_t>> sizes =
      input.ReadNumbers(*list.byte_counts, kMostBlocks);
  if (!offsets || !sizes) return std::nullopt;
  return std::pair(std::move(*offsets), std::move(*sizes));
}

}  // namespace

std::optional<uint32_t> BlocksWithoutData(const RawFile& input,
                                          const RawDirectory& stored,
                                          bool& tiled) {
  const BlockList image = ListsOf(stored).image;
  const auto numbers = NumbersOf(input, image);
  if (!numbers || numbers->second.empty() ||
      std::any_of(numbers->second.begin(), numbers->second.end(),
                  [](uint64_t size) { return size != 0; }))
    return std::nullopt;
  tiled = image.offsets->tag == TIFFTAG_TILEOFFSETS;
  return static_cast<uint32_t>(numbers->second.size());
}

bool StoreBlocksPastTheImage(const RawFile& input, const RawDirectory& stored,
                             uint32_t& blocks, BlockSink& sink) {
  const BlockList image = ListsOf(stored).image;
  if (image.offsets == nullptr || image.offsets->count <= blocks) return true;
  const auto numbers = NumbersOf(input, image);
  if (!numbers) return true;
  if (!StoreListed(input, numbers->first, numbers->second, blocks, sink))
    return false;
  blocks = static_cast<uint32_t>(numbers->first.size());
  return true;
}

std::optional<bool> StoreBlockList(const RawFile& input, const BlockList& list,
                                   BlockSink& sink) {
  const auto numbers = NumbersOf(input, list);
  if (!numbers) return std::nullopt;
  return StoreListed(input, numbers->first, numbers->second, 0, sink);
}
