// Writing an output file through one write-behind buffer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

// libtiff writes a page in many small pieces, each with a seek and a write
// of its own (the header, every strip or tile, each array of a directory,
// the link from the page before); on pages of small or many blocks those
// calls cost more than the copying. This gathers what is appended to the
// file in one buffer and writes it with few positioned writes. What libtiff
// rewrites further back (the link to a new page) goes straight to the file.
//
// The file is always the bytes on disk up to `disk_end_` followed by the
// buffer. A write that fails is remembered: libtiff does not look at the
// result of closing its file, and the last buffer is only written then.
class BufferedOutput {
 public:
  // Takes over fd, a file open for reading and writing.
  explicit BufferedOutput(int fd);
  ~BufferedOutput();
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  // False once a write, or the final close, has failed.
  bool Ok() const { return !failed_; }

  // The system's error number for the first write or close that failed;
  // 0 while none has.
  int error() const { return error_; }

  // Makes appending these bytes to the end of the file tiff writes unable
  // to fail: when the append would reach the disk, makes that write now,
  // exactly as the append would, and the append then only counts them.
  // False when that write failed, or tiff writes through no BufferedOutput.
  static bool WriteAhead(TIFF* tiff, const uint8_t* data, uint64_t size);

  // Appends `size` bytes of the file `from`, from `offset` on, to the end of
  // the file tiff writes, copied by the kernel where it can (see
  // rangecopy.h), for the caller to append next in pieces, in order, as
  // libtiff appends raw blocks: those appends only count the bytes, and
  // never read what they are given. An append that does not continue them
  // fails. False when the copy failed, leaving nothing of it, or tiff
  // writes through no BufferedOutput.
  static bool CopyAhead(TIFF* tiff, int from, uint64_t offset, uint64_t size);

  // The procedures to hand to TIFFClientOpen, with this as client data,
  // beside MapNothing and UnmapNothing.
  static tmsize_t Read(thandle_t self, void* data, tmsize_t size);
  static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
  static toff_t Seek(thandle_t self, toff_t offset, int whence);
  static int Close(thandle_t self);
  static toff_t Size(thandle_t self);

 private:
  tmsize_t ReadAt(uint8_t* data, uint64_t size);
  tmsize_t WriteAt(const uint8_t* data, uint64_t size);
  bool WriteToDisk(const uint8_t* data, uint64_t size, uint64_t at);
  bool Flush();
  bool CountAhead(uint64_t at, uint64_t size);
  uint64_t End() const { return disk_end_ + buffer_length_; }

  bool Fail(int error);

  int fd_;
  bool failed_ = false;
  int error_ = 0;
  uint64_t position_ = 0;
  uint64_t disk_end_ = 0;  // the buffer holds the file from here on
  // Left uninitialised: a fresh output is often a single small page, and
  // only the bytes up to buffer_length_ are ever read.
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffer_length_ = 0;
  // Bytes written ahead at the end, which the next write of them counts;
  // after CopyAhead, the writes that follow count them piece by piece.
  bool ahead_ = false;
  bool ahead_in_pieces_ = false;
  uint64_t ahead_at_ = 0;
  uint64_t ahead_size_ = 0;
};
