// Writing an output file through one write-behind buffer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "bufferedinput.h"

// A page is written in many small pieces (every strip or tile, each array
// of a directory, the link from the page before); on pages of small or
// many blocks, a system call for each would cost more than the copying.
// This gathers what is appended to the file in one buffer and writes it
// with few positioned writes. What is rewritten further back (the link to
// a new page) goes straight to the file.
//
// The file is always the bytes on disk up to `disk_end_` followed by the
// buffer. A write that fails is remembered, so that the file is never put
// in place, whichever write it was.
class BufferedOutput {
 public:
  // Takes over fd, an empty file open for reading and writing.
  explicit BufferedOutput(int fd);
  ~BufferedOutput();
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  // False once a write, or the final close, has failed.
  bool Ok() const { return !failed_; }

  // The system's error number for the first write or close that failed;
  // 0 while none has.
  int error() const { return error_; }

  // Where in the file the first failed write was to put its first byte
  // that did not reach the disk; nothing while no write failed, or where
  // the close failed. A buffered piece of the file is written long after
  // it was appended: this tells what it was.
  std::optional<uint64_t> failed_at() const { return failed_at_; }

  // How much of the file is on the disk; the rest waits in the buffer.
  uint64_t on_disk() const { return disk_end_; }

  // Appends `size` bytes of the file `from`, from `offset` on, copied by
  // the kernel where it can (see rangecopy.h). False when the copy failed,
  // leaving nothing of it: the bytes must then be read and written as
  // usual, which tells the input's damage as damage and the output's
  // failure as the output's.
  bool CopyIn(int from, uint64_t offset, uint64_t size);

  // Appends `size` bytes of the file `from` reads, from `offset` on, read
  // straight into the buffer where they fit it (from what `from` holds
  // already where it can), else copied as by CopyIn. False, leaving
  // nothing of them, when they could not be read.
  bool AppendFrom(BufferedInput& from, uint64_t offset, uint64_t size);

  // Writes what the buffer holds and closes the file; false when that or
  // any write before failed.
  bool Finish();

  // The file's procedures, of libtiff's kinds, with this as the handle.
  static tmsize_t Read(thandle_t self, void* data, tmsize_t size);
  static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
  static toff_t Seek(thandle_t self, toff_t offset, int whence);
  static toff_t Size(thandle_t self);

 private:
  tmsize_t ReadAt(uint8_t* data, uint64_t size);
  tmsize_t WriteAt(const uint8_t* data, uint64_t size);
  bool WriteToDisk(const uint8_t* data, uint64_t size, uint64_t at);
  bool Flush();
  uint64_t End() const { return disk_end_ + buffer_length_; }

  bool Fail(int error, std::optional<uint64_t> at);

  int fd_;
  bool failed_ = false;
  int error_ = 0;
  std::optional<uint64_t> failed_at_;
  uint64_t position_ = 0;
  uint64_t disk_end_ = 0;  // the buffer holds the file from here on
  // Left uninitialised: a fresh output is often a single small page, and
  // only the bytes up to buffer_length_ are ever read.
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffer_length_ = 0;
};
