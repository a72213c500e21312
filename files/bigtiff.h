// Choosing the kind and byte order of an output file.
#pragma once

#include <cstdint>
#include <string>

// A classic TIFF ends at 4 GiB.
inline constexpr uint64_t kClassicLimit = uint64_t{4} << 30;
// An output is written as BigTIFF when the most its pages may take comes
// within this of the limit: room for what the bound per page leaves out
// (the header, the padding libtiff puts between values).
inline constexpr uint64_t kClassicHeadroom = uint64_t{256} << 20;
// Inputs smaller than this in all are not looked at page by page: even
// pages decoded and written under LZW, the one way a page grows beyond its
// stored size, could not grow 32 times over.
inline constexpr uint64_t kLookAtPagesFrom = kClassicLimit / 32;

// True when the file starts with a big-endian TIFF header ("MM").
bool IsBigEndianFile(const std::string& name);

// The size of the file in bytes, 0 when it cannot be asked.
uint64_t FileSizeOf(const std::string& name);

// Adds up the bytes that may go into one output, never wrapping round.
class OutputSizeEstimate {
 public:
  // Adds `bytes`, `times` over.
  void Add(uint64_t bytes, uint64_t times = 1);

  uint64_t total() const { return total_; }

  // True when the output must be BigTIFF.
  bool NeedsBigTiff() const {
    return total_ >= kClassicLimit - kClassicHeadroom;
  }

  // True when inputs of this size could give a classic output too large,
  // so that their pages must be looked at.
  bool WorthLookingAtPages() const { return total_ >= kLookAtPagesFrom; }

 private:
  uint64_t total_ = 0;
};

// The libtiff mode for an output: "w" or "w8" (BigTIFF), then "l" or "b"
// for the byte order.
const char* WriteMode(bool big, bool big_endian);
