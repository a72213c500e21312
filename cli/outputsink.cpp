/*
 * Appends a page's blocks after everything in the output, whether handed in as bytes, read from
 * the reader's buffered file, or copied as a run from its descriptor. Each block's offset and byte
 * count are noted for the page's directory and taken once at the page's end.
 */
#include "outputsink.h"

#include <optional>

#include "bufferedinput.h"

void OutputSink::Note(uint32_t block, uint64_t at, uint64_t size) {
  if (block >= offsets_.size()) {
    offsets_.resize(block + 1, 0);
    sizes_.resize(block + 1, 0);
  }
  // A Put that continues the block stored last only adds to its size and keeps its first offset:
  // block 3 put as 100 then 50 bytes at 1000 gives offset 1000, size 150.
  if (any_ && block == last_) {
    sizes_[block] += size;
  } else {
    offsets_[block] = at;
    sizes_[block] = size;
  }
  any_ = true;
  last_ = block;
}

bool OutputSink::Put(uint32_t block, const uint8_t* data, uint64_t size) {
  const std::optional<uint64_t> end = output_.End();
  // A zero-size block writes nothing but is still noted at the end.
  if (!end || (size > 0 && !output_.Write(*end, data, size))) return false;
  Note(block, *end, size);
  return true;
}

bool OutputSink::PutStored(TIFF* reader, uint32_t block, uint64_t offset,
                           uint64_t size) {
  BufferedInput* input = BufferedInput::Of(reader);
  const std::optional<uint64_t> end = output_.End();
  if (input == nullptr || !end || !file_.AppendFrom(*input, offset, size))
    return false;
  Note(block, *end, size);
  return true;
}

bool OutputSink::PutRun(TIFF* reader, uint64_t offset, uint32_t first,
                        const std::vector<uint64_t>& sizes) {
  const int from = BufferedInput::DescriptorOf(reader);
  const std::optional<uint64_t> end = output_.End();
  uint64_t total = 0;
  for (const uint64_t size : sizes) total += size;
  if (from < 0 || !end || !file_.CopyIn(from, offset, total)) return false;
  // Run blocks lie back to back from the end: sizes {10, 20} at 500 go to 500 and 510.
  uint64_t at = *end;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Note(first + static_cast<uint32_t>(i), at, sizes[i]);
    at += sizes[i];
  }
  return true;
}

std::vector<uint64_t> OutputSink::TakeOffsets(uint32_t count) {
  // Blocks never stored stay 0, and any noted past `count` are dropped.
  offsets_.resize(count, 0);
  return std::move(offsets_);
}

std::vector<uint64_t> OutputSink::TakeSizes(uint32_t count) {
  sizes_.resize(count, 0);
  return std::move(sizes_);
}
