/*
 * Estimates, from the input's size and how often a page is repeated, whether an output might
 * outgrow a classic TIFF.
 */
#include "outputsize.h"

#include <algorithm>

#include "bigtiff.h"

uint64_t MostRepeats(const std::vector<int32_t>& pages, size_t page_count) {
  // Indexed by page number with slot 0 unused; most starts at 1, so a list with no page of the
  // input still gives 1.
  std::vector<uint32_t> times(page_count + 1, 0);
  uint32_t most = 1;
  for (const int32_t page : pages) {
    if (page < 1 || static_cast<size_t>(page) > page_count) continue;
    most = std::max(most, ++times[static_cast<size_t>(page)]);
  }
  return most;
}

bool MayOutgrowClassic(uint64_t input_size, uint64_t passes) {
  uint64_t total = 0;
  // Zero passes count as one, and a product past 64 bits counts as too large.
  if (__builtin_mul_overflow(input_size, std::max<uint64_t>(passes, 1), &total))
    return true;
  return total >= kBigTiffThreshold;
}

bool OutputNeedsBigTiff(const std::string& input_name, uint64_t passes) {
  return IsBigTiffFile(input_name) ||
         MayOutgrowClassic(FileSizeOf(input_name), passes);
}
