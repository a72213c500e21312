// Where a TIFF file keeps its pages, read from its bytes without libtiff, so
// that damage can be aimed at a given structure and so that what survives
// it can be predicted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tags and entry types the tools look for.
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeLong8 = 16;

struct Entry {
  uint64_t at;  // file offset of the entry itself
  uint16_t tag;
  uint16_t type;
  uint64_t count;
  uint64_t value_at;  // where the value is: in the entry or elsewhere
  uint64_t value_size;
};

struct PageLayout {
  uint64_t ifd;      // offset of the directory
  uint64_t next_at;  // offset of the pointer to the next directory
  std::vector<Entry> entries;
  uint64_t directory_end;  // past the directory and every value it points to
  uint64_t end;            // past all of the above and the image data
};

struct FileLayout {
  bool big_endian;
  bool bigtiff;
  uint64_t header_size;
  std::vector<PageLayout> pages;  // the main chain, first page first
};

// Reads the file's main directory chain; nothing when the header is not a
// TIFF header. The chain ends where a directory does not fit the file or
// one is seen again.
std::optional<FileLayout> ReadLayout(const std::string& bytes);

// Reads and writes unsigned integers of `size` bytes in the file's order.
uint64_t ReadNumber(const std::string& bytes, uint64_t at, unsigned size,
                    bool big_endian);
void WriteNumber(std::string& bytes, uint64_t at, unsigned size,
                 bool big_endian, uint64_t value);

// The bytes one value of an entry type takes; 1 for unknown types.
unsigned TypeSize(uint16_t type);

// The entry for tag on the page, if it has one.
const Entry* FindEntry(const PageLayout& page, uint16_t tag);
