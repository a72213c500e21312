/*
 * Carries the strips or tiles of an owned image into the output. Block offsets and byte counts are
 * read straight from the directory's stored entries and checked against the input's size and the
 * two files' byte orders. For compressed images in a non-raw copy, each block is also decoded
 * through libtiff to count damage, or the outcome is taken from an OwnedChecks made ahead. The
 * blocks are then copied, giving the new offsets the rewritten directory takes. CheckedImageOf
 * sizes that decode check from the same stored fields.
 */
#include "ownedimage.h"

#include <algorithm>
#include <memory>

#include "bufferedinput.h"
#include "codecs.h"
#include "ownednames.h"
#include "reason.h"
#include "sidereader.h"
#include "tifftypes.h"

namespace {

// Linear search: with duplicate tags the first entry wins, here and through every caller in this
// file.
const OwnedEntry* Find(const OwnedDirectory& directory, uint16_t tag) {
  for (const OwnedEntry& entry : directory.entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

std::optional<std::vector<uint64_t>> Numbers(const RawFile& input,
                                             const OwnedEntry* entry) {
  // Only values held in the entry and stored as SHORT or an offset type are read; an absent entry
  // or any other type gives nothing, which callers treat as missing.
  if (entry == nullptr || !entry->is_held) return std::nullopt;
  const size_t unit = TypeSize(entry->type);
  if (entry->type != TIFF_SHORT && !HoldsOffsets(entry->type))
    return std::nullopt;
  std::vector<uint64_t> numbers;
  numbers.reserve(entry->count);
  for (uint64_t i = 0; i < entry->count; ++i)
    numbers.push_back(input.Number(entry->held.data() + i * unit, unit));
  return numbers;
}

uint64_t FirstNumber(const RawFile& input, const OwnedDirectory& directory,
                     uint16_t tag, uint64_t otherwise) {
  const std::optional<std::vector<uint64_t>> numbers =
      Numbers(input, Find(directory, tag));
  // A missing, unreadable or empty entry falls back to `otherwise`, so a directory without
  // Compression reads as uncompressed.
  return numbers && !numbers->empty() ? numbers->front() : otherwise;
}

struct Blocks {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sizes;
  bool tiled = false;
};

std::optional<Blocks> BlocksOf(const RawFile& input,
                               const OwnedDirectory& directory) {
  Blocks blocks;
  // Presence of TileOffsets alone decides, so a directory with both kinds of offsets is taken as
  // tiled and its strip entries are ignored.
  blocks.tiled = Find(directory, TIFFTAG_TILEOFFSETS) != nullptr;
  const uint16_t offsets_tag =
      blocks.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const uint16_t sizes_tag =
      blocks.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  std::optional<std::vector<uint64_t>> offsets =
      Numbers(input, Find(directory, offsets_tag));
  std::optional<std::vector<uint64_t>> sizes =
      Numbers(input, Find(directory, sizes_tag));
  // Both lists must be readable and pair up one to one; a count mismatch rejects the whole image.
  if (!offsets || !sizes || offsets->size() != sizes->size())
    return std::nullopt;
  blocks.offsets = std::move(*offsets);
  blocks.sizes = std::move(*sizes);
  return blocks;
}

// The unit whose bytes turn around when the image moves between byte
// orders: 1 when nothing turns; 0 when it cannot move at all (compressed
// samples wider than a byte are stored in the file's order inside the
// compressed data).
size_t SampleUnit(const RawFile& input, const RawFile& output,
                  const OwnedDirectory& directory) {
  if (input.big_endian() == output.big_endian()) return 1;
  const std::optional<std::vector<uint64_t>> bits =
      Numbers(input, Find(directory, TIFFTAG_BITSPERSAMPLE));
  uint64_t widest = 1;
  bool same = true;
  // Missing or unreadable BitsPerSample leaves widest at 1, so the image moves as plain bytes.
  if (bits && !bits->empty()) {
    for (const uint64_t b : *bits) {
      widest = std::max(widest, b);
      same = same && b == bits->front();
    }
  }
  if (widest <= 8) return 1;
  const uint64_t compression =
      FirstNumber(input, directory, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (compression != COMPRESSION_NONE || !same) return 0;
  // E.g. uncompressed {16,16,16} gives 2, and each 2-byte sample is turned; mixed {8,16} or 12-bit
  // samples give 0, since no single swap width serves them.
  if (widest == 16 || widest == 32 || widest == 64) return widest / 8;
  return 0;
}

// Decodes every block through libtiff, only to see that it can be;
// returns how many could not be decoded, or nothing when libtiff cannot
// read the image at all.
std::optional<uint32_t> CountUndecodable(TIFF* side, bool tiled,
                                         uint32_t count) {
  BlockDecoder decoder(side, tiled);
  if (!decoder.readable()) return std::nullopt;
  uint32_t undecodable = 0;
  // A failed block is counted and the loop goes on, so the count covers every block.
  for (uint32_t block = 0; block < count; ++block)
    if (!decoder.Decodes(block)) ++undecodable;
  return undecodable;
}

bool Checked(const RawFile& input, const OwnedDirectory& directory,
             CopyMode mode) {
  if (mode == CopyMode::kRaw) return false;
  const auto compression = static_cast<uint16_t>(
      FirstNumber(input, directory, TIFFTAG_COMPRESSION, COMPRESSION_NONE));
  // Uncompressed images are never checked; a compressed one is checked unless ChooseCodecTransfer
  // picks the kCompressed transfer for its scheme.
  return compression != COMPRESSION_NONE &&
         ChooseCodecTransfer(compression).transfer != Transfer::kCompressed;
}

void TellUndecodable(const std::optional<uint32_t>& undecodable, uint32_t count,
                     bool tiled, const OwnedPlace& place, FaultTeller& teller,
                     bool& damaged) {
  const char* kind = tiled ? "tiles" : "strips";
  // No count means nothing was decoded, so the image is told as unchecked and marked damaged; a
  // count of zero tells nothing and leaves `damaged` as it was.
  if (!undecodable) {
    teller.Tell("whose blocks cannot be decoded here", [&] {
      return Capitalised(place.Name()) + " cannot be decoded here; its " +
             kind + " were written unchanged, unchecked";
    });
    damaged = true;
  } else if (*undecodable > 0) {
    teller.Tell("with blocks that could not be read", [&] {
      return "Could not read " + std::to_string(*undecodable) + " of the " +
             std::to_string(count) + " " + kind + " of " + place.Name() +
             "; their compressed data were written unchanged";
    });
    damaged = true;
  }
}

}  // namespace

bool HoldsImage(const OwnedDirectory& directory) {
  return Find(directory, TIFFTAG_STRIPOFFSETS) != nullptr ||
         Find(directory, TIFFTAG_TILEOFFSETS) != nullptr;
}

uint64_t OwnedImageBytes(const RawFile& input,
                         const OwnedDirectory& directory) {
  const std::optional<Blocks> blocks = BlocksOf(input, directory);
  uint64_t total = 0;
  // Saturates at UINT64_MAX instead of wrapping; unreadable or mismatched block lists count as
  // zero bytes.
  if (blocks)
    for (const uint64_t size : blocks->sizes)
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  return total;
}

std::optional<std::vector<uint64_t>> MoveOwnedBlocks(
    TIFF* reader, const DirectoryWriter& writer, const RawFile& input,
    const RawFile& output, const OwnedDirectory& directory, CopyMode mode,
    const OwnedPlace& place, FaultTeller& teller, OwnedChecks* checks,
    bool& damaged) {
  // Each rejection below comes before any block is copied: block lists, file bounds, byte order,
  // then the optional decode check, then the copy.
  const std::optional<Blocks> blocks = BlocksOf(input, directory);
  if (!blocks) {
    teller.Tell("with block offsets and byte counts that do not match", [&] {
      return Capitalised(place.Name()) +
             " holds block offsets and byte counts that do not match; it "
             "was left out";
    });
    return std::nullopt;
  }
  const char* kind = blocks->tiled ? "tile" : "strip";
  const uint64_t file_size = input.Size();
  for (size_t i = 0; i < blocks->offsets.size(); ++i) {
    // Offset is tested first so the subtraction cannot wrap; e.g. in a 1000-byte file a block at
    // 900 of 200 bytes fails, as 200 > 100.
    if (blocks->offsets[i] > file_size ||
        blocks->sizes[i] > file_size - blocks->offsets[i]) {
      teller.Tell("with a block past the end of the file", [&] {
        return Capitalised(place.Name()) + " has a " + kind +
               " past the end of its file; it was left out";
      });
      return std::nullopt;
    }
  }
  const size_t unit = SampleUnit(input, output, directory);
  if (unit == 0) {
    teller.Tell("with samples that cannot change byte order", [&] {
      return Capitalised(place.Name()) +
             " holds compressed samples wider than a byte in the other byte "
             "order from the output file; it was left out";
    });
    return std::nullopt;
  }
  const auto count = static_cast<uint32_t>(blocks->offsets.size());
  if (Checked(input, directory, mode)) {
    std::optional<CheckOutcome> outcome;
    // A check made ahead is used when the OwnedChecks holds one for this directory offset; its
    // libtiff notes are told on the reader.
    if (checks != nullptr)
      outcome = checks->Take(directory.offset, count, blocks->tiled);
    std::optional<uint32_t> undecodable;
    if (outcome) {
      TellNotes(outcome->notes, reader, nullptr, false);
      undecodable = outcome->undecodable;
    } else {
      // A side reader that cannot open leaves the count empty, which is told as not decodable
      // here.
      const SideReader side = SideReader::OpenAt(reader, directory.offset);
      if (side)
        undecodable = CountUndecodable(side.get(), blocks->tiled, count);
    }
    // Damage is told but does not stop the copy: the blocks still move unchanged.
    TellUndecodable(undecodable, count, blocks->tiled, place, teller, damaged);
  }
  std::vector<uint64_t> moved;
  moved.reserve(count);
  for (size_t i = 0; i < blocks->offsets.size(); ++i) {
    // A block that holds nothing stays where readers expect nothing.
    if (blocks->sizes[i] == 0 && blocks->offsets[i] == 0) {
      moved.push_back(0);
      continue;
    }
    const std::optional<uint64_t> to =
        writer.CopySamples(blocks->offsets[i], blocks->sizes[i], unit);
    if (!to) {
      // A write that failed is told once, as the output's failure.
      const int error = BufferedInput::TakeReadError(reader);
      if (error != 0)
        teller.Tell("whose blocks could not be read", [&] {
          return "Could not read the " + std::string(kind) + "s of " +
                 place.Name() + Reason(error) + "; it was left out";
        });
      // One failed block leaves the whole image out; no partial list of offsets is returned.
      return std::nullopt;
    }
    moved.push_back(*to);
  }
  return moved;
}

std::optional<CheckedImage> CheckedImageOf(const RawFile& input,
                                           const OwnedDirectory& directory,
                                           CopyMode mode) {
  // Uses the same Checked test as MoveOwnedBlocks, so images listed here are those a copy in this
  // mode would decode.
  if (!HoldsImage(directory) || !Checked(input, directory, mode))
    return std::nullopt;
  const std::optional<Blocks> blocks = BlocksOf(input, directory);
  if (!blocks || blocks->offsets.empty()) return std::nullopt;
  CheckedImage image;
  image.offset = directory.offset;
  image.blocks = static_cast<uint32_t>(blocks->offsets.size());
  image.tiled = blocks->tiled;
  // From the fields as stored, only to size the work: what libtiff makes
  // of them is found where the blocks are decoded.
  const uint64_t width =
      FirstNumber(input, directory,
                  blocks->tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, 0);
  const uint64_t length = FirstNumber(input, directory, TIFFTAG_IMAGELENGTH, 0);
  // Strip rows are RowsPerStrip capped by ImageLength, which is also its default, so a
  // single-strip image counts its full height.
  const uint64_t rows =
      blocks->tiled
          ? FirstNumber(input, directory, TIFFTAG_TILELENGTH, 0)
          : std::min(length, FirstNumber(input, directory, TIFFTAG_ROWSPERSTRIP,
                                         length));
  const uint64_t samples =
      FirstNumber(input, directory, TIFFTAG_SAMPLESPERPIXEL, 1);
  const uint64_t bits = FirstNumber(input, directory, TIFFTAG_BITSPERSAMPLE, 1);
  // These bounds keep the product below 2^52 (2^20 · 2^20 · 64 · 64), so it cannot overflow.
  constexpr uint64_t kSide = uint64_t{1} << 20;
  constexpr uint64_t kSampleBits = 64;
  if (width > kSide || rows > kSide || samples > kSampleBits ||
      bits > kSampleBits)
    return std::nullopt;
  // Rounded up to whole bytes; e.g. 512 wide, 256 rows, 3 samples of 8 bits gives 3,145,728 bits,
  // 393,216 bytes. Only the first BitsPerSample value is used.
  image.block_bytes = (width * rows * samples * bits + 7) / 8;
  // A missing width or length reads as 0 and gives 0 bytes, so such an image is not listed.
  if (image.block_bytes == 0) return std::nullopt;
  return image;
}
