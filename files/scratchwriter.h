// A libtiff writer whose file is memory, for encoding blocks.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientfile.h"

// libtiff appends each block it encodes at the end of its file. This keeps
// only what was written since the last Take, so that one encoded block at
// a time is held however large the page. No directory of it is kept: what
// libtiff writes of one as it closes goes nowhere, and tells nothing.
class ScratchWriter {
 public:
  // A writer with a libtiff write mode ("w", "w8b", ...); name is what the
  // diagnostics call it, and handlers receive them. Null when it cannot be
  // made.
  static std::unique_ptr<ScratchWriter> Open(const std::string& name,
                                             const char* mode,
                                             const NoteHandlers& handlers);
  ~ScratchWriter();
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;

  TIFF* get() const { return tiff_; }

  // The bytes written since the last call, in the order of the file.
  // Returns false, with nothing taken, when they do not follow one
  // another there.
  bool Take(std::vector<uint8_t>& bytes);

  // Whether a write failed for want of memory.
  bool short_of_memory() const { return short_of_memory_; }

 private:
  explicit ScratchWriter(const NoteHandlers& handlers) : handlers_(handlers) {}
  static tmsize_t Read(thandle_t, void*, tmsize_t);
  static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
  static toff_t Seek(thandle_t self, toff_t offset, int whence);
  static int Close(thandle_t);
  static toff_t Size(thandle_t self);
  static int Error(TIFF* tiff, void* self, const char* module,
                   const char* format, va_list args);
  static int Warning(TIFF* tiff, void* self, const char* module,
                     const char* format, va_list args);
  uint64_t End() const { return end_; }
  void TellError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  NoteHandlers handlers_;
  TIFF* tiff_ = nullptr;
  bool closing_ = false;  // what is written and told now goes nowhere
  uint64_t position_ = 0;
  uint64_t end_ = 0;    // the file's size
  uint64_t start_ = 0;  // file offset of kept_[0]
  std::vector<uint8_t> kept_;
  bool scattered_ = false;  // a write since the last Take fell outside kept_
  bool short_of_memory_ = false;
};
