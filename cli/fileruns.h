// Runs of stored blocks copied between the files of our own handles.
#pragma once

#include "storedruns.h"

// Copies between an input read through a BufferedInput and an output
// written through a BufferedOutput, inside the kernel where it can (see
// rangecopy.h); other handles offer no such copy.
class FileRuns : public StoredRuns {
 public:
  bool CopyAhead(TIFF* reader, TIFF* writer, uint64_t offset,
                 uint64_t size) override;
};
