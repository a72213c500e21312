/*
 * Assembles TIFF or BigTIFF test files byte by byte from directories that callers fill with
 * entries. Callers create directories, add numeric, raw, pointer, image and maker-note entries by
 * directory index, then call Write with the directories that form the page chain. Write places
 * every directory's pixels first, then each directory followed by its out-of-line values. It fills
 * in directory pointers, strip offsets and file-relative note offsets only once all positions are
 * known. Byte order comes from big_endian_, and big_ selects BigTIFF.
 */
#include "tiffbuilder.h"

#include <tiffio.h>

#include <algorithm>

#include "fixtures.h"

namespace {

// Bytes per stored element. Rationals count as two 4-byte words, which is why Numbers halves their
// count. Any other type, such as ASCII or UNDEFINED, is taken as one byte.
size_t TypeBytes(uint16_t type) {
  switch (type) {
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
    case TIFF_FLOAT:
    case TIFF_RATIONAL:  // as words
    case TIFF_SRATIONAL:
      return 4;
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
    case TIFF_DOUBLE:
      return 8;
    default:
      return 1;
  }
}

}  // namespace

// Appends an empty directory and returns its index, the handle every other method takes. Write
// lays directories out in index order.
int TiffBuilder::Directory() {
  directories_.emplace_back();
  return static_cast<int>(directories_.size()) - 1;
}

std::string TiffBuilder::Encode(uint64_t number, size_t size) const {
  return EncodeIn(number, size, big_endian_);
}

std::string TiffBuilder::EncodeIn(uint64_t number, size_t size,
                                  bool big_endian) {
  std::string bytes(size, '\0');
  // Byte b takes bits from the low end for little-endian and from the high end for big-endian, so
  // 0x0102 at size 2 gives 01 02 big and 02 01 little. Bits above size bytes are dropped.
  for (size_t b = 0; b < size; ++b)
    bytes[b] =
        static_cast<char>(number >> (8 * (big_endian ? size - 1 - b : b)));
  return bytes;
}

void TiffBuilder::Numbers(int directory, uint16_t tag, uint16_t type,
                          std::vector<uint64_t> numbers) {
  Entry entry{tag, type, numbers.size(), {}, {}, {}, false, 0};
  const size_t size = TypeBytes(type);
  for (uint64_t n : numbers) entry.value += Encode(n, size);
  // Rationals are given as numerator and denominator, so {1, 2} gives count 1.
  if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) entry.count /= 2;
  directories_[directory].entries.push_back(std::move(entry));
}

void TiffBuilder::Bytes(int directory, uint16_t tag, uint16_t type,
                        std::string bytes) {
  // The count is the byte length, whatever the type.
  const uint64_t count = bytes.size();
  directories_[directory].entries.push_back(
      Entry{tag, type, count, std::move(bytes), {}, {}, false, 0});
}

void TiffBuilder::Pointers(int directory, uint16_t tag, uint16_t type,
                           std::vector<int> targets) {
  // Targets are directory indices whose offsets are only known in Write, so the value stays empty
  // until then. A negative target is written as offset 0.
  const uint64_t count = targets.size();
  directories_[directory].entries.push_back(
      Entry{tag, type, count, {}, std::move(targets), {}, false, 0});
}

void TiffBuilder::RawOffset(int directory, uint16_t tag, uint16_t type,
                            uint64_t offset) {
  // The offset is stored as a plain number, so unlike Pointers it is never matched to a directory.
  Numbers(directory, tag, type, {offset});
}

void TiffBuilder::Image(int directory, uint32_t width, uint32_t height,
                        uint8_t seed) {
  Dir& dir = directories_[directory];
  dir.pixels.resize(size_t{width} * height);
  // Pixel i is seed + 7i modulo 256, so seed 3 gives 3, 10, 17.
  for (size_t i = 0; i < dir.pixels.size(); ++i)
    dir.pixels[i] = static_cast<char>(seed + i * 7);
  Numbers(directory, TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width});
  Numbers(directory, TIFFTAG_IMAGELENGTH, TIFF_LONG, {height});
  Numbers(directory, TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8});
  Numbers(directory, TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
  Numbers(directory, TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK});
  Numbers(directory, TIFFTAG_STRIPOFFSETS, TIFF_LONG, {0});  // laid out
  Numbers(directory, TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1});
  // One strip holds the whole image, so a single strip offset and byte count suffice.
  Numbers(directory, TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {height});
  Numbers(directory, TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {dir.pixels.size()});
}

void TiffBuilder::SharedImage(int directory, int image) {
  Dir& dir = directories_[directory];
  // Copies the image's entries as they are now, so entries added to it later are not shared.
  // pixels_of makes Write aim this directory's strip offset at the image's pixels.
  dir.entries = directories_[image].entries;
  dir.pixels_of = image;
}

void TiffBuilder::MakerNote(int directory, bool from_file,
                            std::vector<std::pair<uint16_t, std::string>> texts,
                            bool other_order) {
  Entry entry{EXIFTAG_MAKERNOTE, TIFF_UNDEFINED, 0, {}, {},
              std::move(texts),  from_file,      0};
  entry.note_other_order = other_order;
  // Built at offset 0 only to fix the note's length for layout. Write rebuilds it at its real
  // position, and that length does not depend on the position.
  entry.value = NoteBytes(entry, 0);
  entry.count = entry.value.size();
  directories_[directory].entries.push_back(std::move(entry));
}

// A classic directory of the texts, always with 4-byte offsets, as camera
// maker notes are, whatever the kind of file around them.
std::string TiffBuilder::NoteBytes(const Entry& entry, uint64_t at) const {
  const bool big_endian = entry.note_other_order ? !big_endian_ : big_endian_;
  const auto encode = [big_endian](uint64_t number, size_t size) {
    return EncodeIn(number, size, big_endian);
  };
  // Texts start after the count, 12 bytes per entry and the next offset, so two texts give 30.
  const uint64_t table = 2 + 12 * entry.note.size() + 4;
  std::string head = encode(entry.note.size(), 2);
  std::string values;
  for (const auto& [tag, text] : entry.note) {
    const uint64_t place = table + values.size();
    head += encode(tag, 2) + encode(TIFF_ASCII, 2) + encode(text.size(), 4);
    // From-file notes hold offsets from the start of the file, others from the start of the note.
    head += encode(entry.note_from_file ? at + place : place, 4);
    values += text;
    // Every text sits behind the table, even a short one, padded to even length, so texts abc and
    // de land at 30 and 34.
    if (values.size() % 2 != 0) values += '\0';
  }
  return head + encode(0, 4) + values;
}

uint64_t TiffBuilder::SizeOf(const Dir& dir) const {
  // With 9 entries, a classic directory takes 2 + 108 + 4 = 114 bytes and a BigTIFF one takes 8 +
  // 180 + 8 = 196.
  return (big_ ? 8 : 2) + dir.entries.size() * (big_ ? 20 : 12) +
         (big_ ? 8 : 4);
}

void TiffBuilder::Write(const std::string& path,
                        const std::vector<int>& pages) {
  const size_t field = big_ ? 8 : 4;
  // Data starts after the 8- or 16-byte header.
  uint64_t at = big_ ? 16 : 8;
  // Pixels first, then each directory with its values behind it.
  for (Dir& dir : directories_) {
    dir.pixels_at = at;
    at += dir.pixels.size() + dir.pixels.size() % 2;
  }
  for (Dir& dir : directories_) {
    // Entries are sorted by tag here so that the second pass writes them in this same order and
    // the recorded offsets match.
    std::sort(dir.entries.begin(), dir.entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    dir.at = at;
    at += SizeOf(dir);
    for (Entry& entry : dir.entries) {
      // Pointer values are still empty, so their size comes from the target count.
      const uint64_t size = entry.targets.empty()
                                ? entry.value.size()
                                : entry.targets.size() * TypeBytes(entry.type);
      // Values that fit the offset field stay inline with value_at left 0, which the second pass
      // takes as the inline marker.
      if (size <= field) continue;
      entry.value_at = at;
      at += size + size % 2;
    }
  }
  std::string file = big_endian_ ? "MM" : "II";
  // After version 43, BigTIFF adds the offset byte size 8 and a reserved zero.
  file += big_ ? Encode(43, 2) + Encode(8, 2) + Encode(0, 2) : Encode(42, 2);
  // The first page's directory is the first one read, and with no pages this offset is 0.
  file += Encode(pages.empty() ? 0 : directories_[pages[0]].at, field);
  for (const Dir& dir : directories_) {
    file += dir.pixels;
    if (dir.pixels.size() % 2 != 0) file += '\0';
  }
  for (size_t d = 0; d < directories_.size(); ++d) {
    Dir& dir = directories_[d];
    std::string values;
    file += Encode(dir.entries.size(), big_ ? 8 : 2);
    for (Entry& entry : dir.entries) {
      std::string value = entry.value;
      if (!entry.targets.empty()) {
        value.clear();
        for (int target : entry.targets)
          value += Encode(target < 0 ? 0 : directories_[target].at,
                          TypeBytes(entry.type));
      }
      // Strip offsets are set to the real pixel position, either this directory's own or, for a
      // shared image, those of pixels_of.
      if (entry.tag == TIFFTAG_STRIPOFFSETS && !dir.pixels.empty())
        value = Encode(dir.pixels_at, TypeBytes(entry.type));
      if (entry.tag == TIFFTAG_STRIPOFFSETS && dir.pixels_of >= 0)
        value = Encode(directories_[dir.pixels_of].pixels_at,
                       TypeBytes(entry.type));
      if (!entry.note.empty()) {
        value = NoteBytes(entry, entry.value_at);
        // note_at_ keeps the offset of the last maker note written.
        note_at_ = entry.value_at;
      }
      file += Encode(entry.tag, 2) + Encode(entry.type, 2) +
              Encode(entry.count, field);
      if (entry.value_at == 0) {
        // Inline values are padded with NULs to the field width.
        value.resize(field, '\0');
        file += value;
      } else {
        file += Encode(entry.value_at, field);
        values += value;
        if (value.size() % 2 != 0) values += '\0';
      }
    }
    // The next page, or the directory chained behind this one.
    int next = dir.next;
    const auto page =
        std::find(pages.begin(), pages.end(), static_cast<int>(d));
    // A listed page other than the last is chained to the following page, overriding dir.next.
    if (page != pages.end() && page + 1 != pages.end()) next = *(page + 1);
    file += Encode(next < 0 ? 0 : directories_[next].at, field);
    // Out-of-line values follow the next offset directly, at the positions laid out in the first
    // pass.
    file += values;
  }
  WriteWholeFile(path, file);
}
