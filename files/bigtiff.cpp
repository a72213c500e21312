#include "bigtiff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rereadable.h"

bool IsBigTiffFile(const std::string& name) {
  int error = 0;
  const UniqueFd file = OpenRereadable(name, error);
  if (!file) return false;
  unsigned char header[4] = {};
  if (pread(file.get(), header, sizeof header, 0) != sizeof header)
    return false;
  return std::memcmp(header, "II+\0", 4) == 0 ||
         std::memcmp(header, "MM\0+", 4) == 0;
}

uint64_t FileSizeOf(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

void OutputSizeEstimate::Add(uint64_t bytes, bool big_tiff, uint64_t passes) {
  big_input_ = big_input_ || big_tiff;
  uint64_t added = 0;
  if (__builtin_mul_overflow(bytes, std::max<uint64_t>(passes, 1), &added) ||
      __builtin_add_overflow(total_, added, &total_))
    total_ = UINT64_MAX;
}
