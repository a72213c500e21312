#include "pageindex.h"

std::vector<uint64_t> IndexPages(TIFF* reader) {
  std::vector<uint64_t> offsets;
  do {
    offsets.push_back(TIFFCurrentDirOffset(reader));
  } while (TIFFReadDirectory(reader));
  return offsets;
}

bool SelectPage(TIFF* reader, uint64_t offset) {
  // Unlike selecting by number, this does not walk the chain from the first
  // page, so a long list costs linear time, not quadratic.
  return TIFFSetSubDirectory(reader, offset) == 1;
}
