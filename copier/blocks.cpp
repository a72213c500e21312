#include "blocks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "blocklists.h"
#include "rawdirectory.h"
#include "rowcopy.h"
#include "sidereader.h"
#include "tifffile.h"
#include "unreadable.h"

namespace {

using BlockCall = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);

// How a page's blocks are read: decoded, or as stored.
BlockCall ReadCallFor(bool tiled, BlockData data) {
  if (data != BlockData::kDecoded)
    return tiled ? TIFFReadRawTile : TIFFReadRawStrip;
  return tiled ? TIFFReadEncodedTile : TIFFReadEncodedStrip;
}

uint64_t FileSize(TIFF* tiff) {
  return TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
}

// The stored bytes of a block whose check failed, read as libtiff would
// read them but without its message: the check told the failure already,
// and libtiff's second telling names a row its handle last decoded, which
// differs between a copy on one thread and one on several. Bits stored
// in reverse order are left to libtiff, which turns them around.
tmsize_t ReadStoredQuietly(TIFF* reader, bool tiled, uint32_t block,
                           void* buffer, tmsize_t size) {
  uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(reader, TIFFTAG_FILLORDER, &fill_order);
  if (fill_order != FILLORDER_MSB2LSB)
    return (tiled ? TIFFReadRawTile : TIFFReadRawStrip)(reader, block, buffer,
                                                        size);
  const uint64_t stored = TIFFGetStrileByteCount(reader, block);
  const uint64_t offset = TIFFGetStrileOffset(reader, block);
  const uint64_t file_size = FileSize(reader);
  if (stored == 0 || size <= 0 || offset >= file_size) return -1;
  // A block cut off by the end of the file keeps the bytes that are there:
  // a decoder reads its first rows from them.
  const uint64_t wanted =
      std::min({stored, static_cast<uint64_t>(size), file_size - offset});
  const thandle_t file = TIFFClientdata(reader);
  if (TIFFGetSeekProc(reader)(file, offset, SEEK_SET) != offset) return -1;
  const auto want = static_cast<tmsize_t>(wanted);
  return TIFFGetReadProc(reader)(file, buffer, want) == want ? want : -1;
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

tmsize_t DecodedBlockSize(TIFF* reader, bool tiled) {
  return tiled ? TIFFTileSize(reader) : TIFFStripSize(reader);
}

tmsize_t BufferSize(TIFF* reader, bool tiled, BlockData data, uint32_t count) {
  if (data != BlockData::kDecoded) return LargestCompressedBlock(reader, count);
  return DecodedBlockSize(reader, tiled);
}

// What decoding block number `block` would deliver: a full tile, or the
// rows of that strip, which are fewer in the last strip of each plane.
tmsize_t DecodedSize(TIFF* reader, bool tiled, uint32_t block) {
  if (tiled) return TIFFTileSize(reader);
  return TIFFVStripSize(reader, StripRangeOf(reader, block).rows);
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

// How many blocks the page's stored list of offsets names.
uint32_t ListedBlocks(TIFF* reader) {
  const RawFile file(reader);
  const std::optional<RawDirectory> stored =
      file.ReadPageDirectory(TIFFCurrentDirOffset(reader));
  if (!stored) return UINT32_MAX;
  const RawEntry* offsets = ListsOf(*stored).image.offsets;
  if (offsets == nullptr) return UINT32_MAX;
  return static_cast<uint32_t>(std::min<uint64_t>(offsets->count, UINT32_MAX));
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
// put together by hand, and handed to the stream in one piece.
void PrintBlockProgress(const Report& report, tmsize_t read, tmsize_t wrote) {
  if (report.progress == nullptr) return;
  constexpr std::string_view kRead = "Strip read: ";
  constexpr std::string_view kWrote = ", Strip wrote: ";
  constexpr size_t kDigits = 24;
  std::array<char, kRead.size() + kWrote.size() + 2 * kDigits + 1> line{};
  char* at = line.data();
  std::memcpy(at, kRead.data(), kRead.size());
  at = std::to_chars(at + kRead.size(), at + kRead.size() + kDigits, read).ptr;
  std::memcpy(at, kWrote.data(), kWrote.size());
  at = std::to_chars(at + kWrote.size(), at + kWrote.size() + kDigits, wrote)
           .ptr;
  *at++ = '\n';
  std::fwrite(line.data(), 1, static_cast<size_t>(at - line.data()),
              report.progress);
}

namespace {

// libtiff's messages while one block is read are about that block, and
// are kept to a few of each kind (see FileNotes::BeginBlock).
class BlockMessages {
 public:
  BlockMessages(TIFF* reader, bool tiled, uint32_t block,
                const std::string& page)
      : notes_(FileNotes::Of(reader)) {
    if (notes_ != nullptr)
      notes_->BeginBlock(tiled ? "tile" : "strip", block, page);
  }
  ~BlockMessages() {
    if (notes_ != nullptr) notes_->EndBlock();
  }
  BlockMessages(const BlockMessages&) = delete;
  BlockMessages& operator=(const BlockMessages&) = delete;

 private:
  FileNotes* notes_;
};

}  // namespace

struct PageBlocks::Counts {
  uint32_t carried = 0;    // undecodable, written as compressed bytes
  uint32_t stood_in = 0;   // unreadable, written as a stand-in
  uint32_t unwritten = 0;  // refused by the writer
};

std::optional<PageBlocks> PageBlocks::Prepare(TIFF* reader, BlockData data,
                                              ShownSizes shown,
                                              const PageLabel& page,
                                              const Report& report,
                                              BlockWork* work) {
  PageBlocks blocks;
  blocks.reader_ = reader;
  blocks.data_ = data;
  blocks.shown_ = shown;
  blocks.tiled_ = TIFFIsTiled(reader);
  blocks.count_ =
      blocks.tiled_ ? TIFFNumberOfTiles(reader) : TIFFNumberOfStrips(reader);
  blocks.listed_ = std::min(blocks.count_, ListedBlocks(reader));
  if (blocks.count_ == 0) return blocks;
  blocks.size_ = BufferSize(reader, blocks.tiled_, data, blocks.count_);
  const tmsize_t decoded = DecodedBlockSize(reader, blocks.tiled_);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &compression);
  blocks.uncompressed_ = compression == COMPRESSION_NONE;
  // Uncompressed blocks moved as stored still take a blank stand-in of
  // their decoded size where they cannot be read.
  if ((data != BlockData::kCompressed || blocks.uncompressed_) &&
      !PlausibleDecodedSize(reader, decoded, blocks.count_)) {
    ShowMessage(report.messages,
                "Page %s claims %lld bytes per %s, more than its data "
                "could hold; the page was left out",
                PageOfFile(page).c_str(), static_cast<long long>(decoded),
                blocks.tiled_ ? "tile" : "strip");
    return std::nullopt;
  }
  blocks.check_rows_ = data == BlockData::kChecked &&
                       CopiesByRows(reader, static_cast<uint64_t>(decoded));
  blocks.by_rows_ = data == BlockData::kDecoded &&
                    CopiesByRows(reader, static_cast<uint64_t>(blocks.size_));
  // Memory other threads hold for pages ahead is theirs to give back:
  // where one thread would copy the page, so must the writer of many.
  if (!blocks.Allocate(data, decoded) &&
      (work == nullptr || !work->FreeMemory() ||
       !blocks.Allocate(data, decoded))) {
    ShowMessage(report.messages,
                "Could not make room for the %s of page %s; the page "
                "was left out",
                blocks.Kind(), PageOfFile(page).c_str());
    return std::nullopt;
  }
  return blocks;
}

// The page's buffers, and room beside them for what encoding a block
// takes, which libtiff obtains only once it is asked to encode.
bool PageBlocks::Allocate(BlockData data, tmsize_t decoded) {
  const tmsize_t buffer_size = by_rows_ ? RowBufferSize(reader_) : size_;
  if (buffer_size > 0) buffer_.reset(_TIFFmalloc(buffer_size));
  if (data == BlockData::kChecked && decoded > 0) {
    check_size_ = check_rows_ ? RowBufferSize(reader_) : decoded;
    check_.reset(_TIFFmalloc(check_size_));
  }
  if (!buffer_ || (data == BlockData::kChecked && !check_)) return false;
  if (data != BlockData::kDecoded) return true;
  const std::unique_ptr<void, BufferFree> encoding(_TIFFmalloc(buffer_size));
  return encoding != nullptr;
}

namespace {

tmsize_t StoreBytes(BlockOut& out, uint32_t block,
                    const std::vector<uint8_t>& bytes) {
  return out.Store(block, bytes.data(), static_cast<tmsize_t>(bytes.size()));
}

}  // namespace

// What stands in for a block that cannot be read: a blank one, encoded or
// (uncompressed) as it is, or a byte that readers will take for damage.
StandIn PageBlocks::StandInFor(uint32_t block) const {
  if (data_ == BlockData::kDecoded)
    return StandIn{true, DecodedSize(reader_, tiled_, block)};
  if (uncompressed_) return StandIn{false, DecodedSize(reader_, tiled_, block)};
  return StandIn{false, 1};
}

// Writes the block read into the buffer: encoded again, or as it was read.
tmsize_t PageBlocks::Write(BlockOut& out, uint32_t block, tmsize_t size) {
  if (data_ == BlockData::kDecoded)
    return out.Encode(block, tiled_, buffer_.get(), size, StoredBlock(block));
  return out.Store(block, buffer_.get(), size);
}

// Where the file stores the block's bytes, where they may stand for its
// encoding; null otherwise.
const StoredPlace* PageBlocks::StoredBlock(uint32_t block) {
  if (!keep_stored_ || block >= listed_) return nullptr;
  const uint64_t size = TIFFGetStrileByteCount(reader_, block);
  const uint64_t offset = TIFFGetStrileOffset(reader_, block);
  const uint64_t file_size = FileSize(reader_);
  if (size == 0 || offset > file_size || size > file_size - offset)
    return nullptr;
  stored_ = StoredPlace{reader_, offset, size};
  return &stored_;
}

// Decodes the block only to see whether it can be: a strip too large to
// hold decoded, a row at a time.
bool PageBlocks::Check(uint32_t block) {
  if (check_rows_) return StripRowsReadable(reader_, block, check_.get());
  const BlockCall decode = tiled_ ? TIFFReadEncodedTile : TIFFReadEncodedStrip;
  return decode(reader_, block, check_.get(), check_size_) >= 0;
}

// Whether the block decodes: as its check elsewhere told, with the notes
// decoding made told here, or decoded here.
bool PageBlocks::CheckHere(BlockOut& out, uint32_t block, BlockWork* work,
                           const PreparedBlock* checked) {
  if (checked != nullptr) {
    TellNotes(checked->notes, reader_, out.encoder(), false);
    return checked->decodes;
  }
  const bool decodes = Check(block);
  if (work != nullptr) work->Checked(block, decodes);
  return decodes;
}

void PageBlocks::CopyBlock(BlockOut& out, uint32_t block, bool compressed_fits,
                           const Report& report, Counts& counts,
                           BlockWork* work, const PreparedBlock* checked) {
  if (block >= listed_) {
    CopyUnlisted(out, block, report, counts, work);
    return;
  }
  const BlockCall read_block = ReadCallFor(tiled_, data_);
  // A decoder that gives up part way through a block may still report
  // it whole: what it left unwritten must be blank, not the heap's
  // leftovers, so that the same input always gives the same output.
  if (data_ == BlockData::kDecoded)
    std::memset(buffer_.get(), 0, static_cast<size_t>(size_));
  bool decodes = true;
  if (data_ == BlockData::kChecked) {
    decodes = CheckHere(out, block, work, checked);
    if (work != nullptr && work->Partial()) return;
  }
  tmsize_t read =
      decodes ? read_block(reader_, block, buffer_.get(), size_)
              : ReadStoredQuietly(reader_, tiled_, block, buffer_.get(), size_);
  if (work != nullptr) work->Read(block, read, buffer_.get());
  tmsize_t wrote = 0;
  if (read < 0) {
    // Stored bytes that could not be read whole may still be there in part.
    const bool carry = data_ != BlockData::kDecoded || compressed_fits;
    wrote = Replace(out, block, carry, counts, work);
  } else {
    wrote = Write(out, block, read);
    if (wrote != read) ++counts.unwritten;
    if (work != nullptr) work->Copied(block, read, wrote, false);
    if (!decodes) {
      ++counts.carried;
      read = -1;
    }
  }
  PrintCopied(report, block, read, wrote);
}

// Stores what stands in for a block that could not be read: its stored
// bytes where `carry` and they can be had, else a stand-in. Returns what
// its line shows as written.
tmsize_t PageBlocks::Replace(BlockOut& out, uint32_t block, bool carry,
                             Counts& counts, BlockWork* work) {
  const StandIn stand_in = StandInFor(block);
  // An uncompressed stand-in may be larger than the stored block the
  // buffer was sized for.
  std::vector<uint8_t> blank;
  void* room = buffer_.get();
  if (data_ != BlockData::kDecoded && stand_in.bytes > size_) {
    blank.resize(static_cast<size_t>(stand_in.bytes));
    room = blank.data();
  }
  const Replacement replaced =
      ReplaceUnreadable(reader_, out, tiled_, block, carry, stand_in, room);
  const bool carried = replaced.kind == InPlaceOf::kCompressed;
  ++(carried ? counts.carried : counts.stood_in);
  if (replaced.wrote < 0) ++counts.unwritten;
  if (work != nullptr) work->Copied(block, -1, replaced.wrote, carried);
  return carried ? replaced.wrote : 0;
}

// A block the page's list of offsets does not reach has nothing stored:
// libtiff would read it from the start of the file. A stand-in takes its
// place, as for a block that cannot be read.
void PageBlocks::CopyUnlisted(BlockOut& out, uint32_t block,
                              const Report& report, Counts& counts,
                              BlockWork* work) {
  if (work != nullptr && work->Partial()) return;
  const tmsize_t wrote = Replace(out, block, false, counts, work);
  PrintCopied(report, block, -1, wrote);
}

void PageBlocks::PrintCopied(const Report& report, uint32_t block,
                             tmsize_t read, tmsize_t wrote) const {
  if (read >= 0 && shown_ == ShownSizes::kDecoded && wrote == read)
    read = wrote = DecodedSize(reader_, tiled_, block);
  PrintBlockProgress(report, read, wrote);
}

namespace {

// Runs smaller than this gain nothing from being copied apart from the
// buffers that carry every other piece of the output.
constexpr uint64_t kSmallestRun = uint64_t{256} << 10;

struct StoredRun {
  uint32_t end = 0;  // the block after the run
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// The blocks from `first` on whose stored bytes follow one another, each
// wholly inside the file: read as raw blocks, they are those bytes.
StoredRun RunFrom(TIFF* reader, uint32_t first, uint32_t end) {
  const uint64_t file_size = FileSize(reader);
  StoredRun run{first, TIFFGetStrileOffset(reader, first), 0};
  while (run.end < end) {
    const uint64_t offset = TIFFGetStrileOffset(reader, run.end);
    const uint64_t bytes = TIFFGetStrileByteCount(reader, run.end);
    if (offset != run.offset + run.bytes || bytes == 0 ||
        bytes > file_size - std::min(file_size, offset))
      break;
    run.bytes += bytes;
    ++run.end;
  }
  return run;
}

}  // namespace

// Copies the run of blocks from `first` when it is large enough, in one
// piece, without passing it through the buffer. Returns the block after
// what was copied (`first` when nothing was); `run_end` is set to the
// block after the run, which no block before it needs to look for a run
// again.
uint32_t PageBlocks::CopyRun(BlockOut& out, uint32_t first, uint32_t end,
                             const Report& report, uint32_t& run_end) {
  const StoredRun run = RunFrom(reader_, first, end);
  run_end = run.end;
  if (run.bytes < kSmallestRun) return first;
  std::vector<uint64_t> sizes;
  sizes.reserve(run.end - first);
  for (uint32_t block = first; block < run.end; ++block)
    sizes.push_back(TIFFGetStrileByteCount(reader_, block));
  if (!out.sink().PutRun(reader_, run.offset, first, sizes)) return first;
  for (uint32_t block = first; block < run.end; ++block) {
    const auto size = static_cast<tmsize_t>(sizes[block - first]);
    PrintCopied(report, block, size, size);
  }
  return run.end;
}

// What reading the block on the worker told is told here; the block is
// then written as a copy made here would write it: the worker's encoding
// as it is, or, where it cannot be, the decoded bytes encoded here.
void PageBlocks::CopyPrepared(BlockOut& out, uint32_t block,
                              const PreparedBlock& ready, bool as_encoded,
                              const Report& report, Counts& counts) {
  TellNotes(ready.notes, reader_, out.encoder(), as_encoded);
  if (ready.read < 0) {
    ReplacePrepared(out, block, ready, as_encoded, report, counts);
    return;
  }
  tmsize_t wrote = -1;
  if (as_encoded) {
    if (StoreBytes(out, block, ready.encoded) >= 0) wrote = ready.read;
  } else {
    std::memcpy(buffer_.get(), ready.decoded.data(), ready.decoded.size());
    wrote = out.Encode(block, tiled_, buffer_.get(), ready.read,
                       StoredBlock(block));
  }
  if (wrote != ready.read) ++counts.unwritten;
  PrintBlockProgress(report, ready.read, wrote);
}

// A block the worker could not decode: its compressed bytes, which the
// worker carried, are written as they are; a blank stand-in as the worker
// encoded it, or encoded here where that encoding cannot be written.
void PageBlocks::ReplacePrepared(BlockOut& out, uint32_t block,
                                 const PreparedBlock& ready, bool as_encoded,
                                 const Report& report, Counts& counts) {
  ++(ready.carried ? counts.carried : counts.stood_in);
  tmsize_t wrote = 0;
  if (as_encoded || ready.carried) {
    wrote = StoreBytes(out, block, ready.encoded) >= 0 ? ready.wrote : -1;
  } else {
    const StandIn stand_in{true, DecodedSize(reader_, tiled_, block)};
    wrote = ReplaceUnreadable(reader_, out, tiled_, block, false, stand_in,
                              buffer_.get())
                .wrote;
  }
  if (wrote < 0) ++counts.unwritten;
  PrintBlockProgress(report, ready.read, ready.carried ? wrote : 0);
}

bool PageBlocks::TellDamage(const Counts& counts, const BlockSink& sink,
                            const PageLabel& page, const Report& report) const {
  const uint32_t damaged = counts.carried + counts.stood_in;
  if (damaged > 0) {
    const char* stand_in = data_ == BlockData::kDecoded || uncompressed_
                               ? "blank"
                               : "as one byte, which readers will report "
                                 "as damaged";
    std::string what;
    if (counts.stood_in == 0) {
      what = "their compressed data were written unchanged";
    } else if (counts.carried == 0) {
      what = std::string("they were written ") + stand_in;
    } else {
      what = std::to_string(counts.carried) +
             " were written as their compressed data, unchanged; the rest " +
             stand_in;
    }
    ShowMessage(report.messages,
                "Could not read %u of the %u %s of page %s; %s", damaged,
                count_, Kind(), PageOfFile(page).c_str(), what.c_str());
  }
  if (counts.unwritten > 0 && !sink.Broken()) {
    ShowMessage(report.messages, "Could not write %u of the %u %s of page %s",
                counts.unwritten, count_, Kind(), PageOfFile(page).c_str());
  }
  return damaged == 0 && counts.unwritten == 0;
}

bool PageBlocks::CopyTo(BlockOut& out, bool compressed_fits,
                        const PageLabel& page, const Report& report,
                        BlockWork* work) {
  // Work takes part only where blocks are decoded whole, to be encoded
  // again or checked; a copy of part of the page, or a check a row at a
  // time, has nothing to do elsewhere.
  if (work != nullptr &&
      (data_ == BlockData::kCompressed || by_rows_ || check_rows_)) {
    if (work->Partial()) return true;
    work = nullptr;
  }
  if (by_rows_) return CopyRowsTo(out, compressed_fits, page, report);
  // Uncompressed blocks are decoded where their stored bytes fall short.
  keep_stored_ =
      compressed_fits && data_ == BlockData::kDecoded && !uncompressed_;
  Counts counts;
  BlockRange range{0, 0, count_};
  if (work != nullptr) {
    range = work->Range(count_);
    const BlockCall read_block = ReadCallFor(tiled_, data_);
    for (uint32_t block = range.warm; block < range.first; ++block) {
      if (data_ == BlockData::kChecked) {
        Check(block);
        continue;
      }
      std::memset(buffer_.get(), 0, static_cast<size_t>(size_));
      read_block(reader_, block, buffer_.get(), size_);
    }
    work->Begin();
  }
  const bool runs = data_ == BlockData::kCompressed;
  // The blocks of a run too short to copy apart are not looked at again,
  // or a page of many small blocks would cost the square of their number.
  uint32_t run_end = range.first;
  const std::string page_name = PageOfFile(page);
  for (uint32_t block = range.first; block < range.end; ++block) {
    if (runs && block >= run_end && block < listed_) {
      const uint32_t after =
          CopyRun(out, block, std::min(range.end, listed_), report, run_end);
      if (after > block) {
        block = after - 1;
        continue;
      }
    }
    if (work != nullptr && work->Stopped()) break;
    const BlockMessages messages(reader_, tiled_, block, page_name);
    const PreparedBlock* ready =
        work != nullptr ? work->Prepared(block) : nullptr;
    if (data_ == BlockData::kChecked) {
      CopyBlock(out, block, compressed_fits, report, counts, work, ready);
      continue;
    }
    const bool as_encoded = ready != nullptr && work->AsEncoded(*ready);
    if (ready != nullptr &&
        (as_encoded || ready->read <= 0 ||
         ready->decoded.size() == static_cast<size_t>(ready->read))) {
      CopyPrepared(out, block, *ready, as_encoded, report, counts);
    } else {
      CopyBlock(out, block, compressed_fits, report, counts, work);
    }
  }
  return TellDamage(counts, out.sink(), page, report);
}

namespace {

// Reads strips through before they are copied by rows, on a handle of its
// own: a decoder may tell of damage and still hand out rows (the fax
// codecs do), and what it tells must count as damage without being told
// twice, once here and again by the copy.
class PreReader {
 public:
  explicit PreReader(TIFF* reader)
      : reader_(reader),
        side_(SideReader::OpenAt(reader, TIFFCurrentDirOffset(reader), &tap_)) {
    log_.Record(true);
  }

  // Whether every row of the strip decodes without an error; the errors
  // and warnings of one that does not are told on the reader.
  bool Readable(uint32_t strip, void* buffer) {
    if (!side_) return StripRowsReadable(reader_, strip, buffer);
    const bool read = StripRowsReadable(side_.get(), strip, buffer);
    std::vector<TiffNote> notes = log_.Take();
    const bool clean =
        read && std::none_of(notes.begin(), notes.end(),
                             [](const TiffNote& note) { return note.error; });
    if (!clean) TellNotes(notes, reader_, nullptr, false);
    return clean;
  }

 private:
  TIFF* reader_;
  NoteLog log_;
  NoteTap tap_{&log_, false};
  SideReader side_;
};

}  // namespace

bool PageBlocks::CopyRowsTo(BlockOut& out, bool compressed_fits,
                            const PageLabel& page, const Report& report) {
  Counts counts;
  if (!PrepareRowWriting(out.encoder())) {
    counts.unwritten = count_;
    return TellDamage(counts, out.sink(), page, report);
  }
  // A strip is read through once before it is copied: once rows of it
  // are stored, its compressed bytes can no longer take its place.
  PreReader pre_reader(reader_);
  const std::string page_name = PageOfFile(page);
  for (uint32_t strip = 0; strip < count_; ++strip) {
    const BlockMessages messages(reader_, tiled_, strip, page_name);
    if (compressed_fits && strip < listed_ &&
        !pre_reader.Readable(strip, buffer_.get())) {
      const tmsize_t wrote = CarryCompressed(reader_, out, false, strip);
      if (wrote >= 0) {
        ++counts.carried;
        PrintBlockProgress(report, -1, wrote);
        continue;
      }
    }
    const StripRows rows =
        CopyStripRows(reader_, out, strip, buffer_.get(), strip >= listed_);
    if (!rows.readable) ++counts.stood_in;
    if (!rows.writable) ++counts.unwritten;
    // As for a whole strip: a strip that could not be read shows -1 and 0.
    PrintBlockProgress(report,
                       rows.readable ? static_cast<tmsize_t>(rows.read) : -1,
                       rows.readable ? static_cast<tmsize_t>(rows.wrote) : 0);
  }
  return TellDamage(counts, out.sink(), page, report);
}
