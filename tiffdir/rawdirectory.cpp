/*
 * Reads and writes TIFF directories byte by byte through a handle and libtiff-style procedures,
 * for classic and BigTIFF files in either byte order. Every Read and Write first asks where the
 * handle stands, seeks to the offset wanted, and then seeks back, so a libtiff reader sharing the
 * handle finds it where it left it; End does the same around its seek to the end. Parse reads a
 * directory's count, then its entries and link in one read, and turns each entry into a RawEntry
 * whose value_at is either its own field or the offset that field holds. Number and Bytes convert
 * between integers and the file's byte order, and big_ sets the sizes of counts, entries and
 * fields.
 */
#include "rawdirectory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tifftypes.h"

RawFile::RawFile(TIFF* reader)
    : access_{TIFFClientdata(reader), TIFFGetReadProc(reader),
              TIFFGetWriteProc(reader), TIFFGetSeekProc(reader),
              TIFFGetSizeProc(reader)},
      big_(TIFFIsBigTIFF(reader) != 0),
      big_endian_(TIFFIsBigEndian(reader) != 0) {}

bool RawFile::WriteHeader() const {
  std::array<uint8_t, 16> header{};
  // Two equal letters name the byte order, and the version is 42 for classic or 43 for BigTIFF. A
  // BigTIFF header also stores the offset size 8 and two zero bytes, making 16 bytes in all
  // against 8 for classic; the first-directory offset stays 0.
  header[0] = header[1] = big_endian_ ? 'M' : 'I';
  const std::array<uint8_t, 8> version = Bytes(big_ ? 43 : 42, 2);
  std::copy(version.begin(), version.begin() + 2, header.begin() + 2);
  if (big_) {
    const std::array<uint8_t, 8> offset_size = Bytes(8, 2);
    std::copy(offset_size.begin(), offset_size.begin() + 2, header.begin() + 4);
  }
  return Write(0, header.data(), big_ ? 16 : 8);
}

// A libtiff reader counts on its file staying where it last left it, so
// every access puts the position back.
bool RawFile::Read(uint64_t at, void* data, size_t size) const {
  // A seek of 0 from the current position reports where the handle stands, so it can be restored
  // even when the read fails. The result is true only when the seek, the whole read and the seek
  // back all succeed.
  const toff_t was = access_.seek(access_.handle, 0, SEEK_CUR);
  const bool done =
      access_.seek(access_.handle, at, SEEK_SET) == at &&
      access_.read(access_.handle, data, static_cast<tmsize_t>(size)) ==
          static_cast<tmsize_t>(size);
  return access_.seek(access_.handle, was, SEEK_SET) == was && done;
}

uint64_t RawFile::Size() const { return access_.size(access_.handle); }

std::optional<uint64_t> RawFile::End() const {
  const toff_t was = access_.seek(access_.handle, 0, SEEK_CUR);
  // The seek procedure returns -1 on failure; otherwise the end's offset is the position past the
  // last byte.
  const toff_t end = access_.seek(access_.handle, 0, SEEK_END);
  if (access_.seek(access_.handle, was, SEEK_SET) != was ||
      end == static_cast<toff_t>(-1))
    return std::nullopt;
  return end;
}

std::optional<uint64_t> RawFile::Append(const void* data, size_t size) const {
  const std::optional<uint64_t> end = End();
  if (!end) return std::nullopt;
  // Directories and values start on a word boundary.
  const uint64_t at = *end + (*end & 1);
  if (at != *end && !Write(*end, "", 1)) return std::nullopt;
  // With nothing to write, the aligned offset is still returned and any pad is still written.
  if (size > 0 && !Write(at, data, size)) return std::nullopt;
  return at;
}

bool RawFile::Write(uint64_t at, const void* data, size_t size) const {
  const toff_t was = access_.seek(access_.handle, 0, SEEK_CUR);
  const bool done =
      access_.seek(access_.handle, at, SEEK_SET) == at &&
      access_.write(access_.handle, const_cast<void*>(data),
                    static_cast<tmsize_t>(size)) == static_cast<tmsize_t>(size);
  return access_.seek(access_.handle, was, SEEK_SET) == was && done;
}

// Every page's directory goes through here twice, so the common sizes are
// read whole rather than byte by byte.
uint64_t RawFile::Number(const uint8_t* bytes, size_t size) const {
  // The bytes are swapped only when the file's order differs from the machine's. Any size but 2, 4
  // or 8 yields 0.
  const bool swap = big_endian_ != (std::endian::native == std::endian::big);
  switch (size) {
    case 2: {
      uint16_t n;
      std::memcpy(&n, bytes, 2);
      return swap ? __builtin_bswap16(n) : n;
    }
    case 4: {
      uint32_t n;
      std::memcpy(&n, bytes, 4);
      return swap ? __builtin_bswap32(n) : n;
    }
    case 8: {
      uint64_t n;
      std::memcpy(&n, bytes, 8);
      return swap ? __builtin_bswap64(n) : n;
    }
    default:
      return 0;
  }
}

std::optional<uint64_t> RawFile::FirstDirectory() const {
  return ReadLink(FirstLink());
}

std::optional<uint64_t> RawFile::ReadLink(uint64_t at) const {
  return ReadNumber(at, FieldSize());
}

std::optional<uint64_t> RawFile::LinkOf(uint64_t offset) const {
  std::array<uint8_t, 8> head{};
  if (!Read(offset, head.data(), CountSize())) return std::nullopt;
  // The link follows the count and every entry: a classic directory of 10 entries at 100 keeps its
  // link at 100 + 2 + 120 = 222.
  const uint64_t count = Number(head.data(), CountSize());
  if (count > UINT16_MAX) return std::nullopt;
  return offset + CountSize() + count * EntrySize();
}

std::optional<RawDirectory> RawFile::ReadDirectory(uint64_t offset) const {
  return Parse(offset, false);
}

std::optional<RawDirectory> RawFile::ReadPageDirectory(uint64_t offset) const {
  return Parse(offset, true);
}

std::optional<RawDirectory> RawFile::Parse(uint64_t offset,
                                           bool cut_allowed) const {
  const size_t count_size = CountSize();
  const size_t entry_size = EntrySize();
  const size_t field_size = FieldSize();
  std::array<uint8_t, 8> head{};
  if (!Read(offset, head.data(), count_size)) return std::nullopt;
  const uint64_t count = Number(head.data(), count_size);
  if (count > UINT16_MAX) return std::nullopt;  // no writer makes more
  // The entries and the link behind them come in one read, into room on
  // the stack for a directory of the usual few dozen entries.
  const size_t size = count * entry_size + field_size;
  std::array<uint8_t, 2048> small;
  std::vector<uint8_t> large;
  if (size > small.size()) large.resize(size);
  uint8_t* const bytes = size > small.size() ? large.data() : small.data();
  bool link_cut = false;
  // When the full read fails for a page's directory, the entries alone are read again. The missing
  // link is filled with zeros, so next comes out 0 and link_cut marks why.
  if (!Read(offset + count_size, bytes, size)) {
    if (!cut_allowed || !Read(offset + count_size, bytes, size - field_size))
      return std::nullopt;
    link_cut = true;
    std::fill(bytes + size - field_size, bytes + size, 0);
  }
  RawDirectory directory;
  directory.link_cut = link_cut;
  directory.entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + i * entry_size;
    RawEntry raw{};
    raw.at = offset + count_size + i * entry_size;
    raw.tag = static_cast<uint16_t>(Number(entry, 2));
    raw.type = static_cast<uint16_t>(Number(entry + 2, 2));
    raw.count = Number(entry + 4, field_size);
    // The value field follows the 2-byte tag, the 2-byte type and the count, which is field_size
    // bytes.
    const uint64_t field_at =
        offset + count_size + i * entry_size + 4 + field_size;
    const size_t unit = TypeSize(raw.type);
    // Dividing avoids overflow on a huge count. A classic SHORT of count 2 fits 4 bytes and count
    // 3 does not; a type of unit 0 is taken as held in the entry.
    const bool inside = unit == 0 || raw.count <= field_size / unit;
    raw.value_at =
        inside ? field_at : Number(entry + 4 + field_size, field_size);
    // Only field_size bytes are copied, so a classic entry's last four bytes of field stay zero
    // from raw{}.
    std::copy(entry + 4 + field_size, entry + 4 + 2 * field_size,
              raw.field.begin());
    directory.entries.push_back(raw);
  }
  directory.next = Number(bytes + count * entry_size, field_size);
  return directory;
}

std::optional<std::vector<uint64_t>> RawFile::ReadNumbers(const RawEntry& entry,
                                                          uint64_t most) const {
  const size_t size = TypeSize(entry.type);
  // Checking count against most before allocating keeps count * size bounded by the caller's
  // limit.
  if ((entry.type != TIFF_BYTE && entry.type != TIFF_SHORT &&
       !HoldsOffsets(entry.type)) ||
      entry.count > most)
    return std::nullopt;
  std::vector<uint8_t> bytes(entry.count * size);
  if (entry.count * size <= FieldSize()) {
    std::copy(entry.field.begin(),
              entry.field.begin() + static_cast<ptrdiff_t>(bytes.size()),
              bytes.begin());
  } else if (!Read(entry.value_at, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  std::vector<uint64_t> numbers(entry.count);
  for (uint64_t i = 0; i < entry.count; ++i)
    numbers[i] = size == 1 ? bytes[i] : Number(bytes.data() + i * size, size);
  return numbers;
}

bool RawFile::ReadWords(uint64_t at, std::vector<uint32_t>& words) const {
  std::vector<uint8_t> bytes(words.size() * 4);
  if (!Read(at, bytes.data(), bytes.size())) return false;
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint32_t>(Number(bytes.data() + 4 * i, 4));
  return true;
}

bool RawFile::WriteWords(uint64_t at,
                         const std::vector<uint32_t>& words) const {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t b = 0; b < 4; ++b) {
      // In big-endian order byte 0 of each word takes bits 24 to 31; in little-endian it takes
      // bits 0 to 7.
      const size_t shift = 8 * (big_endian_ ? 3 - b : b);
      bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> shift);
    }
  return Write(at, bytes.data(), bytes.size());
}

std::optional<uint64_t> RawFile::ReadOffset(const RawEntry& entry,
                                            uint64_t index) const {
  const size_t size = TypeSize(entry.type);
  if (!HoldsOffsets(entry.type) || index >= entry.count) return std::nullopt;
  std::array<uint8_t, 8> bytes{};
  // value_at already points into the entry when the values fit there, so the read works for both
  // places.
  if (!Read(entry.value_at + index * size, bytes.data(), size))
    return std::nullopt;
  return Number(bytes.data(), size);
}

std::optional<uint64_t> RawFile::ReadNumber(uint64_t at, size_t size) const {
  std::array<uint8_t, 8> bytes{};
  // Sizes over 8 are refused before they could write past the array.
  if (size > bytes.size() || !Read(at, bytes.data(), size)) return std::nullopt;
  return Number(bytes.data(), size);
}

std::array<uint8_t, 8> RawFile::Bytes(uint64_t number, size_t size) const {
  std::array<uint8_t, 8> bytes{};
  for (size_t b = 0; b < size && b < bytes.size(); ++b) {
    // The number 0x1234 of size 2 becomes 12 34 in big-endian order and 34 12 in little-endian.
    const size_t shift = 8 * (big_endian_ ? size - 1 - b : b);
    bytes[b] = static_cast<uint8_t>(number >> shift);
  }
  return bytes;
}

bool RawFile::WriteNumber(uint64_t at, uint64_t number, size_t size) const {
  return size <= 8 && Write(at, Bytes(number, size).data(), size);
}

bool RawFile::WriteLink(uint64_t at, uint64_t offset) const {
  return WriteNumber(at, offset, FieldSize());
}

bool RawFile::Holds(const RawDirectory& directory) const {
  if (directory.link_cut) return false;
  const uint64_t file_size = Size();
  for (const RawEntry& entry : directory.entries) {
    // A type no one can read keeps its value in the entry.
    const uint64_t width = TypeSize(entry.type);
    if (width == 0) continue;
    if (entry.count > UINT64_MAX / width) return false;
    const uint64_t size = entry.count * width;
    // A value that fits the field lies in the entry, which Parse has already read. The end test
    // subtracts rather than adds, so a huge value_at plus size cannot wrap around.
    if (size <= FieldSize()) continue;
    if (entry.value_at > file_size || size > file_size - entry.value_at)
      return false;
  }
  return true;
}
