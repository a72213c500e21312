// A page's blocks on their way into the output file.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "blocksink.h"
#include "bufferedoutput.h"
#include "rawdirectory.h"

// Appends each block after everything in the output, and notes where it
// went for the page's directory.
class OutputSink : public BlockSink {
 public:
  OutputSink(const RawFile& output, BufferedOutput& file)
      : output_(output), file_(file) {}

  bool Put(uint32_t block, const uint8_t* data, uint64_t size) override;

  // Reads the bytes from the reader's file straight into the output's
  // buffer, from the reader's buffer where it holds them.
  bool PutStored(TIFF* reader, uint32_t block, uint64_t offset,
                 uint64_t size) override;

  // Copies the run from the reader's file inside the kernel where both
  // files allow it (see BufferedOutput::CopyIn).
  bool PutRun(TIFF* reader, uint64_t offset, uint32_t first,
              const std::vector<uint64_t>& sizes) override;

  bool Broken() const override { return !file_.Ok(); }

  // Where each of the page's `count` blocks went, and how many bytes it
  // holds; 0 and 0 for one never stored. Taken once, at the page's end.
  std::vector<uint64_t> TakeOffsets(uint32_t count);
  std::vector<uint64_t> TakeSizes(uint32_t count);

 private:
  void Note(uint32_t block, uint64_t at, uint64_t size);

  const RawFile& output_;
  BufferedOutput& file_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> sizes_;
  bool any_ = false;
  uint32_t last_ = 0;  // the block stored last, which a Put may continue
};
