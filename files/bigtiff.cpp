#include "bigtiff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "rereadable.h"

bool IsBigEndianFile(const std::string& name) {
  int error = 0;
  const UniqueFd file = OpenRereadable(name, error);
  if (!file) return false;
  char order[2] = {};
  if (pread(file.get(), order, sizeof order, 0) != sizeof order) return false;
  return std::memcmp(order, "MM", 2) == 0;
}

uint64_t FileSizeOf(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

void OutputSizeEstimate::Add(uint64_t bytes, uint64_t times) {
  uint64_t added = 0;
  if (__builtin_mul_overflow(bytes, times, &added) ||
      __builtin_add_overflow(total_, added, &total_))
    total_ = UINT64_MAX;
}

const char* WriteMode(bool big, bool big_endian) {
  if (big) return big_endian ? "w8b" : "w8l";
  return big_endian ? "wb" : "wl";
}
