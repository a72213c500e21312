#include "pageindex.h"

#include "directoryfit.h"

PageIndex IndexPages(TIFF* reader) {
  PageIndex index;
  for (;;) {
    index.offsets.push_back(TIFFCurrentDirOffset(reader));
    if (TIFFLastDirectory(reader)) {
      index.whole = DirectoryFitsFile(reader);
      return index;
    }
    if (!TIFFReadDirectory(reader)) {
      index.whole = false;
      return index;
    }
  }
}

bool SelectPage(TIFF* reader, uint64_t offset) {
  // Unlike selecting by number, this does not walk the chain from the first
  // page, so a long list costs linear time, not quadratic.
  return TIFFSetSubDirectory(reader, offset) == 1;
}
