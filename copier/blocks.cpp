#include "blocks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rowcopy.h"

namespace {

using BlockCall = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);

struct BlockCalls {
  BlockCall read;
  BlockCall write;
};

BlockCalls CallsFor(bool tiled, BlockData data) {
  if (data == BlockData::kCompressed) {
    return tiled ? BlockCalls{TIFFReadRawTile, TIFFWriteRawTile}
                 : BlockCalls{TIFFReadRawStrip, TIFFWriteRawStrip};
  }
  return tiled ? BlockCalls{TIFFReadEncodedTile, TIFFWriteEncodedTile}
               : BlockCalls{TIFFReadEncodedStrip, TIFFWriteEncodedStrip};
}

uint64_t FileSize(TIFF* tiff) {
  return TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
}

// Compressed blocks vary in size: the buffer takes the largest, but never
// more than the file holds, whatever a damaged byte count claims.
tmsize_t LargestCompressedBlock(TIFF* reader, uint32_t count) {
  uint64_t largest = 0;
  for (uint32_t i = 0; i < count; ++i)
    largest = std::max(largest, TIFFGetStrileByteCount(reader, i));
  const uint64_t file_size = FileSize(reader);
  if (file_size > 0) largest = std::min(largest, file_size);
  return static_cast<tmsize_t>(largest);
}

tmsize_t BufferSize(TIFF* reader, bool tiled, BlockData data, uint32_t count) {
  if (data == BlockData::kCompressed)
    return LargestCompressedBlock(reader, count);
  return tiled ? TIFFTileSize(reader) : TIFFStripSize(reader);
}

// What decoding block number `block` would deliver: a full tile, or the
// rows of that strip, which are fewer in the last strip of each plane.
tmsize_t DecodedSize(TIFF* reader, bool tiled, uint32_t block) {
  if (tiled) return TIFFTileSize(reader);
  uint32_t height = 0;
  uint32_t rows_per_strip = 0;
  TIFFGetField(reader, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(reader, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  const uint64_t rows =
      std::clamp<uint64_t>(rows_per_strip, 1, std::max(height, 1u));
  const uint64_t strips_per_plane =
      std::max<uint64_t>((height + rows - 1) / rows, 1);
  const uint64_t first_row = (block % strips_per_plane) * rows;
  return TIFFVStripSize(
      reader, static_cast<uint32_t>(std::min(rows, height - first_row)));
}

// Sizes up to this are allocated whatever the page claims.
constexpr uint64_t kAlwaysAllowed = uint64_t{64} << 20;
// No codec here packs more than this many decoded bytes into one stored
// byte (a blank fax row takes a bit or two for thousands of pixels).
constexpr uint64_t kLargestRatio = 65536;

// All the bytes stored for the page's blocks, as far as the file holds them.
uint64_t StoredBytes(TIFF* reader, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bytes = TIFFGetStrileByteCount(reader, i);
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  const uint64_t file_size = FileSize(reader);
  return file_size > 0 ? std::min(total, file_size) : total;
}

// The most decoded bytes a codec can pack into one stored byte, with room
// to spare: Deflate stops near 1032, LZW near 2730 (a 12-bit code for a
// string of up to 4094 bytes), PackBits at 64; others get the largest
// ratio. Uncompressed pages get some room so that a truncated page keeps
// the blocks that are there.
uint64_t LargestPageRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 16;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
      return 2048;
    case COMPRESSION_LZW:
      return 4096;
    default:
      return kLargestRatio;
  }
}

// A damaged page can claim blocks far larger than its stored data could
// ever fill; such a claim is refused rather than allocated. So is a page of
// many blocks, each small enough to pass, that together claim more than its
// codec could pack into the file: a blank stand-in for each would cost
// minutes and gigabytes.
bool PlausibleDecodedSize(TIFF* reader, tmsize_t size, uint32_t count) {
  const auto block = static_cast<uint64_t>(size);
  const uint64_t page = block > UINT64_MAX / count ? UINT64_MAX : block * count;
  if (page <= kAlwaysAllowed) return true;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  const uint64_t ratio = compression == COMPRESSION_NONE ? 1 : kLargestRatio;
  const auto largest =
      static_cast<uint64_t>(LargestCompressedBlock(reader, count));
  if (block > kAlwaysAllowed && block / ratio > largest) return false;
  return page / LargestPageRatio(compression) <= StoredBytes(reader, count);
}

// Stands in for a block that could not be read. Leaving it out would make
// libtiff write the page without its block table, and readers would stop at
// that page: the pages after it would be lost too. A blank block keeps the
// page readable; compressed data that cannot be encoded again gets one
// byte, which marks the block as damaged without losing the rest.
tmsize_t WriteStandIn(TIFF* reader, TIFF* writer, const BlockCalls& calls,
                      BlockData data, uint32_t block, void* buffer) {
  tmsize_t bytes = 1;
  if (data == BlockData::kDecoded)
    bytes = DecodedSize(reader, TIFFIsTiled(reader), block);
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return calls.write(writer, block, buffer, bytes);
}

}  // namespace

bool UncompressedBlocksCutShort(TIFF* reader) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) return false;
  const bool tiled = TIFFIsTiled(reader);
  const uint32_t count =
      tiled ? TIFFNumberOfTiles(reader) : TIFFNumberOfStrips(reader);
  for (uint32_t block = 0; block < count; ++block) {
    const auto needed =
        static_cast<uint64_t>(DecodedSize(reader, tiled, block));
    if (TIFFGetStrileByteCount(reader, block) < needed) return true;
  }
  return false;
}

// A line for every strip: on pages of many small strips copied unchanged,
// printf's parsing of the format cost more than the copying, so the line is
// put together by hand.
void PrintBlockProgress(const Report& report, tmsize_t read, tmsize_t wrote) {
  if (report.progress == nullptr) return;
  std::array<char, 24> read_digits{};
  std::array<char, 24> wrote_digits{};
  const std::string_view read_text(
      read_digits.data(),
      std::to_chars(read_digits.begin(), read_digits.end(), read).ptr -
          read_digits.data());
  const std::string_view wrote_text(
      wrote_digits.data(),
      std::to_chars(wrote_digits.begin(), wrote_digits.end(), wrote).ptr -
          wrote_digits.data());
  std::string line;
  line.reserve(96);
  line.append("Strip read: ").append(read_text);
  line.append(", Strip wrote: ").append(wrote_text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), report.progress);
}

std::optional<PageBlocks> PageBlocks::Prepare(TIFF* reader, BlockData data,
                                              ShownSizes shown,
                                              const PageLabel& page,
                                              const Report& report) {
  PageBlocks blocks;
  blocks.reader_ = reader;
  blocks.data_ = data;
  blocks.shown_ = shown;
  blocks.tiled_ = TIFFIsTiled(reader);
  blocks.count_ =
      blocks.tiled_ ? TIFFNumberOfTiles(reader) : TIFFNumberOfStrips(reader);
  if (blocks.count_ == 0) return blocks;
  blocks.size_ = BufferSize(reader, blocks.tiled_, data, blocks.count_);
  if (data == BlockData::kDecoded &&
      !PlausibleDecodedSize(reader, blocks.size_, blocks.count_)) {
    ShowMessage(report.messages,
                "Page %s claims %lld bytes per %s, more than its data "
                "could hold; the page was left out",
                PageOfFile(page).c_str(), static_cast<long long>(blocks.size_),
                blocks.tiled_ ? "tile" : "strip");
    return std::nullopt;
  }
  blocks.by_rows_ = data == BlockData::kDecoded &&
                    CopiesByRows(reader, static_cast<uint64_t>(blocks.size_));
  const tmsize_t buffer_size =
      blocks.by_rows_ ? RowBufferSize(reader) : blocks.size_;
  if (buffer_size > 0) blocks.buffer_.reset(_TIFFmalloc(buffer_size));
  if (!blocks.buffer_) {
    ShowMessage(report.messages,
                "Could not make room for the %s of page %s; the page "
                "was left out",
                blocks.Kind(), PageOfFile(page).c_str());
    return std::nullopt;
  }
  return blocks;
}

bool PageBlocks::CopyTo(TIFF* writer, const PageLabel& page,
                        const Report& report) {
  if (by_rows_) return CopyRowsTo(writer, page, report);
  const BlockCalls calls = CallsFor(tiled_, data_);
  uint32_t unreadable = 0;
  uint32_t unwritten = 0;
  for (uint32_t block = 0; block < count_; ++block) {
    // A decoder that gives up part way through a block may still report
    // it whole: what it left unwritten must be blank, not the heap's
    // leftovers, so that the same input always gives the same output.
    if (data_ == BlockData::kDecoded)
      std::memset(buffer_.get(), 0, static_cast<size_t>(size_));
    tmsize_t read = calls.read(reader_, block, buffer_.get(), size_);
    tmsize_t wrote = 0;
    if (read < 0) {
      ++unreadable;
      if (WriteStandIn(reader_, writer, calls, data_, block, buffer_.get()) < 0)
        ++unwritten;
    } else {
      wrote = calls.write(writer, block, buffer_.get(), read);
      if (wrote != read) ++unwritten;
      if (shown_ == ShownSizes::kDecoded && wrote == read)
        read = wrote = DecodedSize(reader_, tiled_, block);
    }
    PrintBlockProgress(report, read, wrote);
  }
  return TellFailures(unreadable, unwritten, page, report);
}

bool PageBlocks::CopyRowsTo(TIFF* writer, const PageLabel& page,
                            const Report& report) {
  if (!PrepareRowWriting(writer)) return TellFailures(0, count_, page, report);
  uint32_t unreadable = 0;
  uint32_t unwritten = 0;
  for (uint32_t strip = 0; strip < count_; ++strip) {
    const StripRows rows = CopyStripRows(reader_, writer, strip, buffer_.get());
    if (!rows.readable) ++unreadable;
    if (!rows.writable) ++unwritten;
    // As for a whole strip: a strip that could not be read shows -1 and 0.
    PrintBlockProgress(report,
                       rows.readable ? static_cast<tmsize_t>(rows.read) : -1,
                       rows.readable ? static_cast<tmsize_t>(rows.wrote) : 0);
  }
  return TellFailures(unreadable, unwritten, page, report);
}

bool PageBlocks::TellFailures(uint32_t unreadable, uint32_t unwritten,
                              const PageLabel& page,
                              const Report& report) const {
  if (unreadable > 0) {
    ShowMessage(report.messages,
                "Could not read %u of the %u %s of page %s; %s", unreadable,
                count_, Kind(), PageOfFile(page).c_str(),
                data_ == BlockData::kDecoded
                    ? "they were written blank"
                    : "they were written as one byte, which readers will "
                      "report as damaged");
  }
  if (unwritten > 0) {
    ShowMessage(report.messages, "Could not write %u of the %u %s of page %s",
                unwritten, count_, Kind(), PageOfFile(page).c_str());
  }
  return unreadable == 0 && unwritten == 0;
}
