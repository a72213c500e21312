/*
 * Writes TIFF directories into the output file. Prepare first turns each entry into the output's
 * type, width and byte order; an entry it cannot convert is dropped and noted. The kept entries
 * are sorted by tag and laid out as one head (count, entry table, next link), followed by every
 * value too big for its entry field. Values come from bytes held in memory, or are streamed from
 * the input through StreamInput, which also serves CopyBytes and CopySamples. Every offset is
 * computed before the first write, so the head goes out in one call and each value lands at its
 * reserved place.
 */
#include "directorywriter.h"

#include <tiffio.h>

#include <algorithm>
#include <array>

#include "tifftypes.h"

namespace {

// Large values travel through a buffer of this size.
constexpr size_t kChunkBytes = size_t{1} << 20;

// Reads `size` bytes as one unsigned number: bytes 01 02 give 0x0102 in big endian and 0x0201 in
// little endian.
uint64_t GetNumber(const uint8_t* bytes, size_t size, bool big_endian) {
  uint64_t number = 0;
  for (size_t b = 0; b < size; ++b) {
    const size_t shift = 8 * (big_endian ? size - 1 - b : b);
    number |= uint64_t{bytes[b]} << shift;
  }
  return number;
}

// The inverse of GetNumber; bits above 8*size are lost, so 0x10203 in 2 big-endian bytes becomes
// 02 03.
void PutNumber(uint8_t* bytes, uint64_t number, size_t size, bool big_endian) {
  for (size_t b = 0; b < size; ++b) {
    const size_t shift = 8 * (big_endian ? size - 1 - b : b);
    bytes[b] = static_cast<uint8_t>(number >> shift);
  }
}

// Swaps byte order by reversing each whole unit in place; a trailing part shorter than a unit is
// left as it is, and units of 0 or 1 byte need no swap.
void TurnAround(uint8_t* data, size_t size, size_t unit) {
  if (unit < 2) return;
  for (size_t i = 0; i + unit <= size; i += unit)
    std::reverse(data + i, data + i + unit);
}

// An 8-byte number of `type` as its 4-byte kind holds it, if it can.
bool NarrowsTo32(uint16_t type, uint64_t number) {
  // SLONG8 is checked as signed, so all-ones (-1) fits; every other type is compared unsigned
  // against 32 bits.
  if (type == TIFF_SLONG8) {
    const auto value = static_cast<int64_t>(number);
    return value >= INT32_MIN && value <= INT32_MAX;
  }
  return number <= UINT32_MAX;
}

}  // namespace

void ValueBytes::resize(size_t size, uint8_t fill) {
  // Growing past the 16-byte inline buffer moves the bytes held so far into the vector. Once the
  // vector is in use it stays in use, even when the value shrinks.
  if (size > small_.size() && large_.empty()) {
    large_.assign(small_.begin(), small_.begin() + static_cast<ptrdiff_t>(
                                                       std::min(size_, size)));
    large_.resize(size, fill);
  } else if (!large_.empty()) {
    large_.resize(size, fill);
  } else if (size > size_) {
    std::fill(small_.begin() + static_cast<ptrdiff_t>(size_),
              small_.begin() + static_cast<ptrdiff_t>(size), fill);
  }
  size_ = size;
}

void ValueBytes::assign(const uint8_t* first, const uint8_t* last) {
  // Clearing size_ and large_ first means resize carries no old bytes over.
  size_ = 0;
  large_.clear();
  resize(static_cast<size_t>(last - first));
  std::copy(first, last, data());
}

OutEntry NumbersEntry(uint16_t tag, uint16_t type,
                      std::vector<uint64_t> numbers) {
  OutEntry entry;
  entry.tag = tag;
  entry.type = type;
  entry.count = numbers.size();
  entry.source = OutEntry::Source::kNumbers;
  entry.numbers = std::move(numbers);
  return entry;
}

struct DirectoryWriter::Placed {
  const OutEntry* entry = nullptr;
  uint64_t size = 0;
  uint64_t value_at = 0;  // 0 when the value is inside the entry
};

// Turns the entry's value into what the output stores: numbers into bytes
// of a type that holds them, 8-byte numbers of a BigTIFF input into 4-byte
// ones for a classic output, bytes into the output's byte order.
bool DirectoryWriter::Prepare(OutEntry& entry) const {
  const bool big = output_.big();
  const bool order = output_.big_endian();
  if (entry.source == OutEntry::Source::kNumbers) {
    // The largest number decides the stored type, which TypeForNumbers may widen. Where no type
    // holds it, the entry fails and Write drops it.
    uint64_t largest = 0;
    for (const uint64_t n : entry.numbers) largest = std::max(largest, n);
    const std::optional<uint16_t> type =
        TypeForNumbers(entry.type, largest, big);
    if (!type) return false;
    const size_t size = TypeSize(*type);
    entry.type = *type;
    entry.count = entry.numbers.size();
    entry.bytes.assign(entry.numbers.size() * size, 0);
    for (size_t i = 0; i < entry.numbers.size(); ++i)
      PutNumber(entry.bytes.data() + i * size, entry.numbers[i], size, order);
    entry.bytes_big_endian = order;
    entry.source = OutEntry::Source::kBytes;
    return true;
  }
  // Narrowing is needed only in a classic output, for an 8-byte type whose 4-byte kind differs
  // from it.
  const bool narrow = !big && NarrowType(entry.type) != entry.type;
  if (entry.source == OutEntry::Source::kInput) {
    // An input value that needs no narrowing stays in the input and is streamed at write time;
    // only narrowing needs it in memory.
    if (!narrow) return true;
    entry.bytes.resize(entry.input_size);
    if (!input_.Read(entry.input_at, entry.bytes.data(), entry.bytes.size()))
      return false;
    entry.bytes_big_endian = input_.big_endian();
    entry.source = OutEntry::Source::kBytes;
  }
  if (TypeSize(entry.type) == 0) {
    // A type no one can read: its entry's bytes go as they are.
    entry.bytes.resize(output_.FieldSize(), 0);
    return true;
  }
  if (narrow) {
    // Each 8-byte number is read in the bytes' own order and rewritten as 4 bytes in the output's
    // order. For example, LONG8 5 becomes LONG 5, while LONG8 2^32 fails the whole entry.
    std::vector<uint8_t> narrowed(entry.count * 4);
    for (uint64_t i = 0; i < entry.count; ++i) {
      const uint64_t n =
          GetNumber(entry.bytes.data() + 8 * i, 8, entry.bytes_big_endian);
      if (!NarrowsTo32(entry.type, n)) return false;
      PutNumber(narrowed.data() + 4 * i, n, 4, order);
    }
    entry.bytes.assign(narrowed.data(), narrowed.data() + narrowed.size());
    entry.bytes_big_endian = order;
    entry.type = NarrowType(entry.type);
  }
  if (entry.bytes_big_endian != order) {
    TurnAround(entry.bytes.data(), entry.bytes.size(), SwapUnit(entry.type));
    entry.bytes_big_endian = order;
  }
  return true;
}

std::optional<uint64_t> DirectoryWriter::Write(std::vector<OutEntry> entries,
                                               uint64_t next,
                                               WriteNotes& notes) const {
  std::vector<Placed> placed;
  placed.reserve(entries.size());
  for (OutEntry& entry : entries) {
    // A classic file's count field holds 32 bits, so a larger count drops the entry.
    const bool fits_count = output_.big() || entry.count <= UINT32_MAX;
    if (!fits_count || !Prepare(entry)) {
      notes.dropped.push_back(entry.tag);
      continue;
    }
    Placed p;
    p.size = entry.source == OutEntry::Source::kInput ? entry.input_size
                                                      : entry.bytes.size();
    // These pointers into `entries` stay valid because that vector is not resized after this loop.
    p.entry = &entry;
    placed.push_back(p);
  }
  // Most directories come in the order of their tags already.
  const auto by_tag = [](const Placed& a, const Placed& b) {
    return a.entry->tag < b.entry->tag;
  };
  // A stable sort keeps entries of one tag in the order given.
  if (!std::is_sorted(placed.begin(), placed.end(), by_tag))
    std::stable_sort(placed.begin(), placed.end(), by_tag);
  const std::optional<uint64_t> start = output_.Append(nullptr, 0);
  if (!start) return std::nullopt;
  const size_t field = output_.FieldSize();
  const uint64_t table =
      output_.CountSize() + placed.size() * output_.EntrySize();
  // Values are placed behind the head in sorted order, each on an even offset. In a classic file
  // (2-byte count, 12-byte entries, 4-byte field), three entries starting at 1001 make a 42-byte
  // head, so the first large value goes at 1044. A 5-byte value there ends at 1049, and the next
  // starts at 1050.
  uint64_t at = *start + table + field;
  for (Placed& p : placed) {
    if (p.size <= field) continue;
    at += at & 1;
    p.value_at = at;
    at += p.size;
  }
  const bool order = output_.big_endian();
  // The head is zero-filled, so an inline value shorter than the field leaves zeros behind it.
  std::vector<uint8_t> head(table + field, 0);
  PutNumber(head.data(), placed.size(), output_.CountSize(), order);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    uint8_t* entry =
        head.data() + output_.CountSize() + i * output_.EntrySize();
    PutNumber(entry, p.entry->tag, 2, order);
    PutNumber(entry + 2, p.entry->type, 2, order);
    PutNumber(entry + 4, p.entry->count, field, order);
    // A value_at of 0 marks an inline value; real placements always lie past the head.
    if (p.value_at != 0) {
      PutNumber(entry + 4 + field, p.value_at, field, order);
    } else if (p.entry->source == OutEntry::Source::kBytes) {
      std::copy(p.entry->bytes.begin(), p.entry->bytes.end(),
                entry + 4 + field);
    } else {
      // A value the input keeps apart fits in an entry of the output: it
      // turns to the output's byte order here, as a value kept apart does
      // as it streams.
      if (!input_.Read(p.entry->input_at, entry + 4 + field, p.size))
        return std::nullopt;
      if (input_.big_endian() != order)
        TurnAround(entry + 4 + field, p.size, SwapUnit(p.entry->type));
    }
  }
  PutNumber(head.data() + table, next, field, order);
  if (!output_.Write(*start, head.data(), head.size())) return std::nullopt;
  // Values follow one another, with a pad byte where one ends on an odd
  // offset, so that the file has no holes.
  uint64_t end = *start + head.size();
  for (Placed& p : placed) {
    if (p.value_at == 0) continue;
    // The only possible gap before a value is one pad byte; the terminating zero of "" fills it.
    // Placement followed sorted order, so `end` only grows.
    if (p.value_at > end && !output_.Write(end, "", 1)) return std::nullopt;
    if (!WriteValue(*p.entry, p.value_at, notes)) return std::nullopt;
    end = p.value_at + p.size;
  }
  return start;
}

bool DirectoryWriter::WriteValue(const OutEntry& entry, uint64_t at,
                                 WriteNotes& notes) const {
  if (entry.source == OutEntry::Source::kInput)
    return StreamInput(entry.input_at, entry.input_size, SwapUnit(entry.type),
                       at);
  if (entry.inner_offsets.empty())
    return output_.Write(at, entry.bytes.data(), entry.bytes.size());
  std::vector<uint8_t> moved(entry.bytes.begin(), entry.bytes.end());
  // Casting the unsigned difference to signed yields a negative distance when the value moves
  // back. A value moved from 5000 to 3000 gets a distance of -2000, so an inner offset of 5100
  // becomes 3100.
  const auto distance = static_cast<int64_t>(at - entry.moved_from);
  bool all_moved = true;
  for (const InnerOffset& inner : entry.inner_offsets) {
    // An inner offset whose four bytes would pass the value's end is skipped.
    if (inner.at + 4 > moved.size()) continue;
    uint8_t* p = moved.data() + inner.at;
    const auto offset = static_cast<int64_t>(GetNumber(p, 4, inner.big_endian));
    const int64_t now = offset + distance;
    if (now < 0 || now > INT64_C(0xFFFFFFFF)) {
      all_moved = false;
      continue;
    }
    PutNumber(p, static_cast<uint64_t>(now), 4, inner.big_endian);
  }
  // When any offset would leave 32 bits, none is moved, so the value's offsets stay consistent
  // with one another; the tag is noted.
  if (!all_moved) {
    notes.unmoved.push_back(entry.tag);
    moved.assign(entry.bytes.begin(), entry.bytes.end());
  }
  return output_.Write(at, moved.data(), moved.size());
}

bool DirectoryWriter::StreamInput(uint64_t from, uint64_t size, size_t unit,
                                  uint64_t to) const {
  // Single-byte units, or matching byte orders, are copied as read.
  const bool turn = input_.big_endian() != output_.big_endian() && unit > 1;
  // Most values are a few bytes: a resolution, a name.
  std::array<uint8_t, 256> small;
  if (size <= small.size()) {
    if (!input_.Read(from, small.data(), size)) return false;
    if (turn) TurnAround(small.data(), size, unit);
    return output_.Write(to, small.data(), size);
  }
  // Larger values pass through a buffer of at most 1 MiB. With units of 2, 4 or 8 bytes, each
  // chunk ends on a unit boundary, so TurnAround never splits a sample.
  std::vector<uint8_t> chunk(std::min<uint64_t>(size, kChunkBytes));
  for (uint64_t done = 0; done < size;) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
    if (!input_.Read(from + done, chunk.data(), n)) return false;
    if (turn) TurnAround(chunk.data(), n, unit);
    if (!output_.Write(to + done, chunk.data(), n)) return false;
    done += n;
  }
  return true;
}

std::optional<uint64_t> DirectoryWriter::CopyBytes(uint64_t at,
                                                   uint64_t size) const {
  // A unit of 1 means no byte is ever turned around.
  return CopySamples(at, size, 1);
}

std::optional<uint64_t> DirectoryWriter::CopySamples(uint64_t at, uint64_t size,
                                                     size_t unit) const {
  // Image data need no word boundary, and libtiff gives them none.
  const std::optional<uint64_t> to = output_.End();
  // Data goes at the output's end with no padding. Nothing is returned when that end is unknown or
  // the stream fails.
  if (!to || !StreamInput(at, size, unit, *to)) return std::nullopt;
  return to;
}
