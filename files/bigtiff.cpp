/*
 * Reads an input's byte order from the first two bytes of its header, and names the libtiff write
 * mode for an output's kind and byte order.
 */
#include "bigtiff.h"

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

const char* WriteMode(bool big, bool big_endian) {
  if (big) return big_endian ? "w8b" : "w8l";
  return big_endian ? "wb" : "wl";
}
