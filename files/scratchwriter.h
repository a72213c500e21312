// A libtiff writer whose file is memory, for encoding blocks on a worker
// thread.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientfile.h"

// libtiff appends each block it encodes at the end of its file. This keeps
// only what was written since the last Take, so that a worker holds one
// encoded block at a time however large the page; the file is never read
// back and never gets a directory.
class ScratchWriter {
 public:
  // A writer with a libtiff write mode ("w", "w8", ...); name is what the
  // diagnostics call it. Null when it cannot be made.
  static std::unique_ptr<ScratchWriter> Open(const std::string& name,
                                             const char* mode,
                                             const NoteHandlers& handlers);
  ~ScratchWriter();
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;

  TIFF* get() const { return tiff_; }

  // The bytes written since the last call. Returns false, with nothing
  // taken, unless one write made them: an output's buffer treats the bytes
  // of one write as one piece.
  bool Take(std::vector<uint8_t>& bytes);

  // Whether a write failed for want of memory.
  bool short_of_memory() const { return short_of_memory_; }

 private:
  ScratchWriter() = default;
  static tmsize_t Read(thandle_t, void*, tmsize_t);
  static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
  static toff_t Seek(thandle_t self, toff_t offset, int whence);
  static int Close(thandle_t);
  static toff_t Size(thandle_t self);
  uint64_t End() const { return end_; }

  TIFF* tiff_ = nullptr;
  uint64_t position_ = 0;
  uint64_t end_ = 0;    // the file's size
  uint64_t start_ = 0;  // file offset of kept_[0]
  std::vector<uint8_t> kept_;
  bool scattered_ = false;  // a write since the last Take fell outside kept_
  bool short_of_memory_ = false;
  int writes_ = 0;  // since the last Take
};
