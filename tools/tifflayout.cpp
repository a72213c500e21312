/*
 * Parses a classic TIFF or BigTIFF byte string into a FileLayout by reading the header's byte
 * order and magic, then following the chain of directories from the header's first offset. For
 * each page, ReadPage uses ReadEntry to read its entries and records where the directory starts,
 * where its next-directory pointer sits, and how far its out-of-line values and its strip or tile
 * data reach. The walk stops at a zero offset, an offset already visited, a directory that does
 * not fit in the bytes, or kMostPages pages, and it keeps the pages read up to that point.
 */
#include "tifflayout.h"

#include <algorithm>
#include <set>

// Unknown types count as one byte per value, so an entry's count still yields a size.
unsigned TypeSize(uint16_t type) {
  switch (type) {
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:  // BYTE, ASCII, SBYTE, UNDEFINED and unknown types
      return 1;
  }
}

namespace {

// A guard against chains that are far longer than any test file's.
constexpr size_t kMostPages = 100000;

// Holds references to the bytes and to the layout, so both must outlive the Reader.
struct Reader {
  const std::string& bytes;
  const FileLayout& file;

  // Testing at first and then subtracting keeps at + size from overflowing; with 100 bytes, 4
  // bytes at 96 fit but 4 bytes at 97 do not.
  bool Fits(uint64_t at, uint64_t size) const {
    return at <= bytes.size() && size <= bytes.size() - at;
  }
  uint64_t Number(uint64_t at, unsigned size) const {
    return ReadNumber(bytes, at, size, file.big_endian);
  }
  unsigned OffsetSize() const { return file.bigtiff ? 8 : 4; }
};

// Each entry holds a 2-byte tag, a 2-byte type, a count of 4 or 8 bytes, then a value field of 4
// or 8 bytes. No bounds check is made here because ReadPage has already checked that the whole
// entry table fits.
Entry ReadEntry(const Reader& reader, uint64_t at) {
  const unsigned offset_size = reader.OffsetSize();
  Entry entry{};
  entry.at = at;
  entry.tag = static_cast<uint16_t>(reader.Number(at, 2));
  entry.type = static_cast<uint16_t>(reader.Number(at + 2, 2));
  entry.count = reader.Number(at + 4, offset_size);
  const unsigned size = TypeSize(entry.type);
  // The size saturates, so a huge claimed count cannot wrap into a small size that looks inline.
  entry.value_size =
      entry.count > UINT64_MAX / size ? UINT64_MAX : entry.count * size;
  const uint64_t field = at + 4 + offset_size;
  // Values that fit in the field lie inside it. For example, two SHORTs are 4 bytes and sit at at
  // + 8 in a classic file; larger values are reached through the offset stored in the field.
  entry.value_at = entry.value_size <= offset_size
                       ? field
                       : reader.Number(field, offset_size);
  return entry;
}

// The values of an offset or byte-count array, as far as the file holds them.
std::vector<uint64_t> Values(const Reader& reader, const Entry& entry) {
  std::vector<uint64_t> values;
  const unsigned size = TypeSize(entry.type);
  for (uint64_t i = 0; i < entry.count; ++i) {
    const uint64_t at = entry.value_at + i * size;
    // A truncated array yields only the values before the end of the bytes.
    if (!reader.Fits(at, size)) break;
    values.push_back(reader.Number(at, size));
  }
  return values;
}

uint64_t SaturatedEnd(uint64_t at, uint64_t size) {
  return size > UINT64_MAX - at ? UINT64_MAX : at + size;
}

uint64_t ImageDataEnd(const Reader& reader, const PageLayout& page) {
  const Entry* offsets = FindEntry(page, kStripOffsets);
  const Entry* counts = FindEntry(page, kStripByteCounts);
  // Tile entries are used only when the strip pair is incomplete.
  if (offsets == nullptr || counts == nullptr) {
    offsets = FindEntry(page, kTileOffsets);
    counts = FindEntry(page, kTileByteCounts);
  }
  if (offsets == nullptr || counts == nullptr) return 0;
  const std::vector<uint64_t> starts = Values(reader, *offsets);
  const std::vector<uint64_t> sizes = Values(reader, *counts);
  uint64_t end = 0;
  // Offsets and counts are paired only up to the shorter list.
  for (size_t i = 0; i < std::min(starts.size(), sizes.size()); ++i)
    end = std::max(end, SaturatedEnd(starts[i], sizes[i]));
  return end;
}

std::optional<PageLayout> ReadPage(const Reader& reader, uint64_t ifd) {
  const unsigned count_size = reader.file.bigtiff ? 8 : 2;
  const unsigned entry_size = reader.file.bigtiff ? 20 : 12;
  if (!reader.Fits(ifd, count_size)) return std::nullopt;
  const uint64_t count = reader.Number(ifd, count_size);
  const uint64_t first = ifd + count_size;
  // Bounding count by size / entry_size keeps count * entry_size from overflowing before Fits is
  // called.
  if (count > reader.bytes.size() / entry_size ||
      !reader.Fits(first, count * entry_size + reader.OffsetSize()))
    return std::nullopt;
  PageLayout page{};
  page.ifd = ifd;
  // For a classic directory at 8 with 3 entries, the entries start at 10, next_at is 46 and
  // directory_end is 50.
  page.next_at = first + count * entry_size;
  page.directory_end = page.next_at + reader.OffsetSize();
  for (uint64_t i = 0; i < count; ++i) {
    const Entry entry = ReadEntry(reader, first + i * entry_size);
    page.entries.push_back(entry);
    // Inline values lie inside the table, so only out-of-line values extend directory_end.
    page.directory_end = std::max(
        page.directory_end, SaturatedEnd(entry.value_at, entry.value_size));
  }
  page.end = std::max(page.directory_end, ImageDataEnd(reader, page));
  return page;
}

}  // namespace

// Builds the value most significant byte first; for example, little-endian bytes 2A 00 read as 42.
// The caller must ensure the bytes are in range.
uint64_t ReadNumber(const std::string& bytes, uint64_t at, unsigned size,
                    bool big_endian) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned index = big_endian ? i : size - 1 - i;
    value = value << 8 | static_cast<uint8_t>(bytes[at + index]);
  }
  return value;
}

void WriteNumber(std::string& bytes, uint64_t at, unsigned size,
                 bool big_endian, uint64_t value) {
  for (unsigned i = 0; i < size; ++i) {
    // Bits above size * 8 are dropped.
    const unsigned index = big_endian ? size - 1 - i : i;
    bytes[at + index] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

const Entry* FindEntry(const PageLayout& page, uint16_t tag) {
  for (const Entry& entry : page.entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

std::optional<FileLayout> ReadLayout(const std::string& bytes) {
  // Eight bytes cover a classic header; the 16 bytes a BigTIFF header needs are checked once the
  // magic is known.
  if (bytes.size() < 8) return std::nullopt;
  FileLayout file{};
  if (bytes.compare(0, 2, "II") == 0) {
    file.big_endian = false;
  } else if (bytes.compare(0, 2, "MM") == 0) {
    file.big_endian = true;
  } else {
    return std::nullopt;
  }
  const uint64_t magic = ReadNumber(bytes, 2, 2, file.big_endian);
  if (magic != 42 && magic != 43) return std::nullopt;
  file.bigtiff = magic == 43;
  file.header_size = file.bigtiff ? 16 : 8;
  if (bytes.size() < file.header_size) return std::nullopt;
  const Reader reader{bytes, file};
  uint64_t ifd = reader.Number(file.bigtiff ? 8 : 4, reader.OffsetSize());
  std::set<uint64_t> seen;
  // A repeated offset fails the insert, which ends a looping chain.
  while (ifd != 0 && file.pages.size() < kMostPages &&
         seen.insert(ifd).second) {
    std::optional<PageLayout> page = ReadPage(reader, ifd);
    if (!page) break;
    // The next offset is read before the page is moved into the list.
    ifd = reader.Number(page->next_at, reader.OffsetSize());
    file.pages.push_back(std::move(*page));
  }
  return file;
}
