// A directory as its file stores it, read and written through a file's
// procedures: an input's through its libtiff handle, an output's through
// our own writer, as libtiff writes no directory of ours. libtiff hands an
// entry over as it understands it, which is not always what the file
// holds: a rational comes back as floating point.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct RawEntry {
  uint64_t at;  // where the entry itself is
  uint16_t tag;
  uint16_t type;
  uint64_t count;
  uint64_t value_at;  // inside the entry when the value fits there
  // The entry's value field as stored: the value itself when it fits
  // there, so that small values need no read of their own.
  std::array<uint8_t, 8> field;
};

struct RawDirectory {
  std::vector<RawEntry> entries;
  uint64_t next;  // the directory chained behind this one, 0 for none
  // True when the link to the next directory lies past the end of the
  // file (next is then 0): a chain cut off there, which libtiff takes for
  // its end.
  bool link_cut = false;
};

// How a file's bytes are reached: a handle and procedures of libtiff's
// kinds, so that a file read through libtiff and one of our own are read
// and written alike.
struct FileAccess {
  thandle_t handle;
  TIFFReadWriteProc read;
  TIFFReadWriteProc write;
  TIFFSeekProc seek;
  TIFFSizeProc size;
};

// A TIFF file of a given kind (classic or BigTIFF) and byte order.
class RawFile {
 public:
  // The file a libtiff reader reads, in its kind and byte order. Not for a
  // writer: libtiff 4.5 takes a big-endian BigTIFF file it creates on a
  // little-endian machine for a classic one (it compares the header's
  // version as stored in the file's order).
  explicit RawFile(TIFF* reader);
  RawFile(const FileAccess& access, bool big, bool big_endian)
      : access_(access), big_(big), big_endian_(big_endian) {}

  // Writes the header of an empty file of this kind and order, naming no
  // first directory yet.
  bool WriteHeader() const;

  std::optional<RawDirectory> ReadDirectory(uint64_t offset) const;
  // As ReadDirectory, but a directory whose entries can be read is read
  // even when its link to the next one cannot (see link_cut), as libtiff
  // reads a page's directory.
  std::optional<RawDirectory> ReadPageDirectory(uint64_t offset) const;

  // True when every value of the directory and its link to the next one
  // lie inside the file: false for a directory cut off by the end of its
  // file, which libtiff reads with no more than warnings, dropping the
  // values it cannot read and taking the link for the end of the chain.
  bool Holds(const RawDirectory& directory) const;

  // The entry's values as unsigned numbers, for the integer types (BYTE,
  // SHORT, LONG, LONG8, IFD, IFD8); nothing for other types, for more
  // than `most` values, and when they cannot be read.
  std::optional<std::vector<uint64_t>> ReadNumbers(const RawEntry& entry,
                                                   uint64_t most) const;

  // The offset the header names as the first directory.
  std::optional<uint64_t> FirstDirectory() const;

  // Where the header keeps the offset of the first directory, and where the
  // directory at `offset` keeps the offset of the one after it.
  uint64_t FirstLink() const { return big_ ? 8 : 4; }
  std::optional<uint64_t> LinkOf(uint64_t offset) const;

  // The offset kept at a link, and a new one put there.
  std::optional<uint64_t> ReadLink(uint64_t at) const;
  bool WriteLink(uint64_t at, uint64_t offset) const;

  // Reads and writes a number of `size` bytes (2, 4 or 8).
  std::optional<uint64_t> ReadNumber(uint64_t at, size_t size) const;
  bool WriteNumber(uint64_t at, uint64_t number, size_t size) const;

  // Reads and writes 32-bit words in the file's byte order.
  bool ReadWords(uint64_t at, std::vector<uint32_t>& words) const;
  bool WriteWords(uint64_t at, const std::vector<uint32_t>& words) const;

  // Reads an offset as an entry of `type` (LONG, IFD, LONG8 or IFD8) holds
  // it, element `index` of the entry's values.
  std::optional<uint64_t> ReadOffset(const RawEntry& entry,
                                     uint64_t index) const;

  // Bytes as they stand in the file, and bytes put there. The file is left
  // where it was, as a writer counts on that.
  bool Read(uint64_t at, void* data, size_t size) const;
  bool Write(uint64_t at, const void* data, size_t size) const;

  // Writes the bytes after everything in the file, at an even offset (a
  // pad byte before them where needed), and returns that offset.
  std::optional<uint64_t> Append(const void* data, size_t size) const;

  // Where the next byte after everything in the file goes.
  std::optional<uint64_t> End() const;
  uint64_t Size() const;
  bool big() const { return big_; }
  bool big_endian() const { return big_endian_; }

  // A number of `size` bytes (2, 4 or 8) in this file's byte order, and
  // the bytes of a number.
  uint64_t Number(const uint8_t* bytes, size_t size) const;
  std::array<uint8_t, 8> Bytes(uint64_t number, size_t size) const;

  size_t CountSize() const { return big_ ? 8 : 2; }
  size_t EntrySize() const { return big_ ? 20 : 12; }
  size_t FieldSize() const { return big_ ? 8 : 4; }  // a value or an offset

 private:
  std::optional<RawDirectory> Parse(uint64_t offset, bool cut_allowed) const;

  FileAccess access_;
  bool big_;
  bool big_endian_;
};
