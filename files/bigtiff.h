// Choosing between classic TIFF and BigTIFF for an output file.
#pragma once

#include <cstdint>
#include <string>

// A classic TIFF ends at 4 GiB. Outputs switch to BigTIFF well before their
// inputs could fill that, because encoding again may not give back the
// input's size byte for byte.
inline constexpr uint64_t kBigTiffThreshold = uint64_t{2} << 30;

// True when the file starts with a BigTIFF header.
bool IsBigTiffFile(const std::string& name);

// The size of the file in bytes, 0 when it cannot be asked.
uint64_t FileSizeOf(const std::string& name);

// Adds up what goes into one output, so that its kind can be chosen before
// any page is written.
class OutputSizeEstimate {
 public:
  // An input of `bytes` whose pages go into the output `passes` times over.
  void Add(uint64_t bytes, bool big_tiff, uint64_t passes = 1);

  // True when the output must be BigTIFF: an input is one, or the output
  // may come near the classic limit.
  bool NeedsBigTiff() const {
    return big_input_ || total_ >= kBigTiffThreshold;
  }

 private:
  uint64_t total_ = 0;
  bool big_input_ = false;
};

// The libtiff mode for an output: "w8" for BigTIFF, "w" otherwise.
inline const char* WriteMode(bool big) { return big ? "w8" : "w"; }
