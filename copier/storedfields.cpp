/*
 * Checks whether libtiff read the current page as its file stores it: the page's directory is read
 * raw at the reader's current offset, and each layout, codec and subsampling value libtiff gives
 * is compared with the stored entry. An absent entry must match TIFF's default. Stored pairs the
 * raw directory with the file for these lookups, and an entry stored twice or not readable as
 * numbers counts as a mismatch. EncodingReadAsStored is true only when every comparison holds.
 */
#include "storedfields.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "rawdirectory.h"

namespace {

// More values than a field of a page has samples.
constexpr uint64_t kMostValues = 65535;

// Holds references only; in EncodingReadAsStored both are locals that outlive it.
struct Stored {
  const RawDirectory& directory;
  const RawFile& file;

  // The entry's numbers; nothing where it is absent. `readable` turns false
  // where it is present but not as numbers, or stored twice.
  std::optional<std::vector<uint64_t>> Numbers(uint16_t tag,
                                               bool& readable) const {
    // The last of several entries with the tag is the one read; any earlier one marks the field
    // unreadable.
    const RawEntry* found = nullptr;
    for (const RawEntry& entry : directory.entries) {
      if (entry.tag != tag) continue;
      if (found != nullptr) readable = false;
      found = &entry;
    }
    if (found == nullptr) return std::nullopt;
    std::optional<std::vector<uint64_t>> numbers =
        file.ReadNumbers(*found, kMostValues);
    // A present entry with no values is as unreadable as one that cannot be read.
    if (!numbers || numbers->empty()) readable = false;
    return numbers;
  }

  // Whether every stored value of the tag, or `otherwise` where it is
  // absent, is `read`.
  bool AllAre(uint16_t tag, uint64_t read, uint64_t otherwise) const {
    bool readable = true;
    const std::optional<std::vector<uint64_t>> numbers = Numbers(tag, readable);
    if (!readable) return false;
    // Absent matches only when libtiff's value is the default: BitsPerSample absent with libtiff's
    // 1 against default 1 holds.
    if (!numbers) return read == otherwise;
    return std::all_of(numbers->begin(), numbers->end(),
                       [read](uint64_t n) { return n == read; });
  }

  // Whether the tag is stored as one value that is `read`, or is absent
  // where libtiff has none.
  bool Is(uint16_t tag, std::optional<uint64_t> read) const {
    bool readable = true;
    const std::optional<std::vector<uint64_t>> numbers = Numbers(tag, readable);
    if (!readable) return false;
    // An absent entry matches only where libtiff has no value either.
    if (!numbers) return !read;
    // Exactly one stored value: a stored width of 100, 100 fails even though both equal libtiff's.
    return read && numbers->size() == 1 && numbers->front() == *read;
  }
};

// A field libtiff knows for this page (a codec's field only under its
// codec), as a plain value.
bool Known(TIFF* reader, uint32_t tag) {
  // Only fields libtiff has registered for this page are compared, which leaves out anonymous
  // fields it made for unknown tags and fields passed with a count.
  const TIFFField* field = TIFFFindField(reader, tag, TIFF_ANY);
  return field != nullptr && !TIFFFieldIsAnonymous(field) &&
         !TIFFFieldPassCount(field);
}

template <typename T>
std::optional<uint64_t> Value(TIFF* reader, uint32_t tag) {
  T value{};
  // Nothing where libtiff has no value for the tag.
  if (!TIFFGetField(reader, tag, &value)) return std::nullopt;
  return value;
}

template <typename T>
uint64_t Defaulted(TIFF* reader, uint32_t tag) {
  T value{};
  // The return is ignored, so a tag without a value or default reads as 0.
  TIFFGetFieldDefaulted(reader, tag, &value);
  return value;
}

bool LayoutAsStored(TIFF* reader, const Stored& stored) {
  // Width, length, photometric and tile sizes have no TIFF default and use Is; per-sample fields
  // may store one value per sample and use AllAre, with RowsPerStrip's default UINT32_MAX.
  return stored.Is(TIFFTAG_IMAGEWIDTH,
                   Value<uint32_t>(reader, TIFFTAG_IMAGEWIDTH)) &&
         stored.Is(TIFFTAG_IMAGELENGTH,
                   Value<uint32_t>(reader, TIFFTAG_IMAGELENGTH)) &&
         stored.AllAre(TIFFTAG_BITSPERSAMPLE,
                       Defaulted<uint16_t>(reader, TIFFTAG_BITSPERSAMPLE), 1) &&
         stored.AllAre(TIFFTAG_SAMPLESPERPIXEL,
                       Defaulted<uint16_t>(reader, TIFFTAG_SAMPLESPERPIXEL),
                       1) &&
         stored.AllAre(TIFFTAG_SAMPLEFORMAT,
                       Defaulted<uint16_t>(reader, TIFFTAG_SAMPLEFORMAT),
                       SAMPLEFORMAT_UINT) &&
         stored.Is(TIFFTAG_PHOTOMETRIC,
                   Value<uint16_t>(reader, TIFFTAG_PHOTOMETRIC)) &&
         stored.AllAre(TIFFTAG_FILLORDER,
                       Defaulted<uint16_t>(reader, TIFFTAG_FILLORDER),
                       FILLORDER_MSB2LSB) &&
         stored.AllAre(TIFFTAG_PLANARCONFIG,
                       Defaulted<uint16_t>(reader, TIFFTAG_PLANARCONFIG),
                       PLANARCONFIG_CONTIG) &&
         stored.AllAre(TIFFTAG_ROWSPERSTRIP,
                       Defaulted<uint32_t>(reader, TIFFTAG_ROWSPERSTRIP),
                       UINT32_MAX) &&
         stored.Is(TIFFTAG_TILEWIDTH,
                   Value<uint32_t>(reader, TIFFTAG_TILEWIDTH)) &&
         stored.Is(TIFFTAG_TILELENGTH,
                   Value<uint32_t>(reader, TIFFTAG_TILELENGTH));
}

bool CodecAsStored(TIFF* reader, const Stored& stored) {
  if (!stored.AllAre(TIFFTAG_COMPRESSION,
                     Defaulted<uint16_t>(reader, TIFFTAG_COMPRESSION),
                     COMPRESSION_NONE))
    return false;
  // Predictor is read as 16 bits, the fax options as 32.
  constexpr std::array<std::pair<uint32_t, uint64_t>, 3> kCodecFields = {{
      {TIFFTAG_PREDICTOR, PREDICTOR_NONE},
      {TIFFTAG_GROUP3OPTIONS, 0},
      {TIFFTAG_GROUP4OPTIONS, 0},
  }};
  for (const auto& [tag, otherwise] : kCodecFields) {
    // A codec's field counts only under that codec.
    if (!Known(reader, tag)) continue;
    const uint64_t read = tag == TIFFTAG_PREDICTOR
                              ? Defaulted<uint16_t>(reader, tag)
                              : Defaulted<uint32_t>(reader, tag);
    if (!stored.AllAre(static_cast<uint16_t>(tag), read, otherwise))
      return false;
  }
  return true;
}

bool SubsamplingAsStored(TIFF* reader, const Stored& stored) {
  uint16_t photometric = 0;
  // Pages other than YCbCr have no subsampling to check.
  if (!TIFFGetField(reader, TIFFTAG_PHOTOMETRIC, &photometric) ||
      photometric != PHOTOMETRIC_YCBCR)
    return true;
  uint16_t across = 0;
  uint16_t down = 0;
  TIFFGetFieldDefaulted(reader, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
  bool readable = true;
  const std::optional<std::vector<uint64_t>> numbers =
      stored.Numbers(TIFFTAG_YCBCRSUBSAMPLING, readable);
  // An absent entry stands for TIFF's default of 2, 2.
  const std::vector<uint64_t> factors =
      numbers.value_or(std::vector<uint64_t>{2, 2});
  return readable && factors.size() == 2 && factors[0] == across &&
         factors[1] == down;
}

}  // namespace

bool EncodingReadAsStored(TIFF* reader) {
  const RawFile file(reader);
  const std::optional<RawDirectory> directory =
      file.ReadPageDirectory(TIFFCurrentDirOffset(reader));
  // A directory that cannot be read raw cannot be compared, so counts as a mismatch.
  if (!directory) return false;
  const Stored stored{*directory, file};
  // Checks stop at the first that fails.
  return LayoutAsStored(reader, stored) && CodecAsStored(reader, stored) &&
         SubsamplingAsStored(reader, stored);
}
