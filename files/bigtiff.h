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
// The bound from which an output is BigTIFF. No input is too small to be
// measured: pages that share their blocks, or carry large sub-images,
// make an output many times its input.
inline constexpr uint64_t kBigTiffFrom = kClassicLimit - kClassicHeadroom;

// True when the file starts with a big-endian TIFF header ("MM").
bool IsBigEndianFile(const std::string& name);

// Adds up the bytes that may go into one output, never wrapping round.
class OutputSizeEstimate {
 public:
  // big_tiff_from: the bound from which the output must be BigTIFF; only
  // tests choose another than kBigTiffFrom, to show the choice on small
  // files.
  explicit OutputSizeEstimate(uint64_t big_tiff_from = kBigTiffFrom)
      : big_tiff_from_(big_tiff_from) {}

  void Add(uint64_t bytes) {
    total_ = bytes > UINT64_MAX - total_ ? UINT64_MAX : total_ + bytes;
  }

  uint64_t total() const { return total_; }

  // True when the output must be BigTIFF.
  bool NeedsBigTiff() const { return total_ >= big_tiff_from_; }

 private:
  uint64_t big_tiff_from_;
  uint64_t total_ = 0;
};

// The libtiff mode for an output: "w" or "w8" (BigTIFF), then "l" or "b"
// for the byte order.
const char* WriteMode(bool big, bool big_endian);
