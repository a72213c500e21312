/*
 * Reads a file's first four bytes to spot a BigTIFF header, and asks the file system for a file's
 * size.
 */
#include "bigtiff.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

bool IsBigTiffFile(const std::string& name) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return false;
  unsigned char header[4] = {};
  // A file that cannot be opened, or that is shorter than four bytes, counts as not BigTIFF.
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
    return false;
  return std::memcmp(header, "II+\0", 4) == 0 ||
         std::memcmp(header, "MM\0+", 4) == 0;
}

uint64_t FileSizeOf(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}
