// libtiff hands a rational entry over as floating point, and writing it,
// finds a fraction of its own for that number: 1/60 second comes out as
// 8947849/536870912, 2540000/8467 pixels per inch as 9830013/32768. The
// numbers are close; the entries are not the ones that went in. These keep
// the fractions the input stores and put them back over the output's.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "rawdirectory.h"

// More fractions than the rational entries of any directory libtiff knows
// hold together: at most this many are kept per directory, so that memory
// stays bounded whatever a damaged or hostile file stores.
inline constexpr uint64_t kMostStoredFractions = 4096;

class StoredFractions {
 public:
  // The rational entries of the directory at `offset` in the reader's file;
  // none when it cannot be read there.
  static StoredFractions Read(TIFF* reader, uint64_t offset);
  // The same, of a directory already read from `file`.
  static StoredFractions Of(const RawFile& file, const RawDirectory& directory);

  bool empty() const { return entries_.empty(); }

  // The tags of rational entries past kMostStoredFractions whose fractions
  // were not kept, as they are not whole numbers: they come out as libtiff
  // writes them, nearby fractions of about the same numbers.
  const std::vector<uint16_t>& unkept() const { return unkept_; }

  // Puts each stored fraction back in the writer's directory at `offset`,
  // over an entry of the same tag, type and count whose value libtiff
  // wrote as about the same number. False when the output could not be
  // read or written there.
  bool PutBack(TIFF* writer, uint64_t offset) const;

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> words;  // numerator, denominator, numerator, ...
  };
  std::vector<Entry> entries_;
  std::vector<uint16_t> unkept_;
};
