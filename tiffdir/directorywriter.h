// Writes directories of our own into an output file, in its byte order and
// kind (classic or BigTIFF): entries sorted by tag (entries of one tag in
// the order given), values that do not fit in their entry placed after it,
// on word boundaries. Every directory of an output is written here, a
// page's own and those it owns, so that they keep the entry types, counts,
// arrays and chains their input has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rawdirectory.h"

// The bytes of a value. Most are a few bytes (a number, a short text), and
// a page has dozens: those are kept without an allocation of their own.
class ValueBytes {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return large_.empty() ? small_.data() : large_.data(); }
  const uint8_t* data() const {
    return large_.empty() ? small_.data() : large_.data();
  }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

  // Holds `size` bytes: those held before, then `fill`.
  void resize(size_t size, uint8_t fill = 0);
  void assign(const uint8_t* first, const uint8_t* last);
  void assign(size_t size, uint8_t fill) {
    size_ = 0;
    resize(size, fill);
  }

 private:
  std::array<uint8_t, 16> small_{};
  std::vector<uint8_t> large_;  // in use once more than small_ is needed
  size_t size_ = 0;
};

// An offset kept inside a value (a maker note's own entries), to be moved
// by as far as the value moves.
struct InnerOffset {
  uint64_t at;  // from the start of the value
  bool big_endian;
};

struct OutEntry {
  enum class Source {
    kBytes,    // bytes, in the byte order bytes_big_endian says
    kNumbers,  // numbers for an offset type: stored in `type`, or wider
    kInput,    // input_size bytes at input_at in the input, its byte order
  };
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  Source source = Source::kBytes;
  ValueBytes bytes;
  bool bytes_big_endian = false;
  std::vector<uint64_t> numbers;
  uint64_t input_at = 0;
  uint64_t input_size = 0;
  // Where the value stood in its input, and the offsets inside it that
  // count from the start of that file: they move with the value.
  uint64_t moved_from = 0;
  std::vector<InnerOffset> inner_offsets;
};

// An entry of numbers in `type`, or in a wider type where they need it.
OutEntry NumbersEntry(uint16_t tag, uint16_t type,
                      std::vector<uint64_t> numbers);

// What a directory write had to leave out or could not do.
struct WriteNotes {
  // Entries the output cannot hold (an 8-byte number past 32 bits in a
  // classic file), left out.
  std::vector<uint16_t> dropped;
  // Values whose inner offsets could not move (they would pass 4 GiB),
  // written unmoved.
  std::vector<uint16_t> unmoved;
};

class DirectoryWriter {
 public:
  // `input` is where kInput values are read from.
  DirectoryWriter(const RawFile& output, const RawFile& input)
      : output_(output), input_(input) {}

  // Writes a directory of `entries` chained to `next` (0 for none) after
  // everything in the output, and returns its offset; nothing when the
  // output could not be written. What had to be left out is noted.
  std::optional<uint64_t> Write(std::vector<OutEntry> entries, uint64_t next,
                                WriteNotes& notes) const;

  const RawFile& output() const { return output_; }
  const RawFile& input() const { return input_; }

  // Copies `size` bytes of the input at `at` to the end of the output,
  // and returns where they went.
  std::optional<uint64_t> CopyBytes(uint64_t at, uint64_t size) const;

  // Copies `size` bytes of samples `unit` bytes wide to the end of the
  // output, turning each around when the files' byte orders differ.
  std::optional<uint64_t> CopySamples(uint64_t at, uint64_t size,
                                      size_t unit) const;

 private:
  struct Placed;
  bool Prepare(OutEntry& entry) const;
  bool WriteValue(const OutEntry& entry, uint64_t at, WriteNotes& notes) const;
  bool StreamInput(uint64_t from, uint64_t size, size_t unit,
                   uint64_t to) const;

  const RawFile& output_;
  const RawFile& input_;
};
