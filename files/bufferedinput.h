// Reading an input file through one read-ahead buffer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uniquefd.h"

// libtiff reads a directory in several small pieces, each with a seek and a
// read of its own; on a document of many small pages those calls cost more
// than the copying. This serves them from one buffer filled by positioned
// reads, without mapping the file into memory, so a run's memory does not
// grow with the input.
class BufferedInput {
 public:
  // Opens name for reading; nothing when it cannot be opened, with the
  // reason in error. What cannot be read again from its start (a FIFO, a
  // socket) is refused without waiting for a writer: only regular files
  // and block devices are read.
  static std::unique_ptr<BufferedInput> Open(const std::string& name,
                                             int& error);
  // Takes over fd, open for reading; nothing (fd closed) when it cannot
  // be read.
  static std::unique_ptr<BufferedInput> Adopt(int fd);
  // The file descriptor tiff reads through, when it reads through a
  // BufferedInput; -1 otherwise.
  static int DescriptorOf(TIFF* tiff);
  ~BufferedInput();
  BufferedInput(const BufferedInput&) = delete;
  BufferedInput& operator=(const BufferedInput&) = delete;

  // The procedures to hand to TIFFClientOpen, with this as client data,
  // beside MapNothing and UnmapNothing.
  static tmsize_t Read(thandle_t self, void* data, tmsize_t size);
  static tmsize_t Write(thandle_t self, void* data, tmsize_t size);
  static toff_t Seek(thandle_t self, toff_t offset, int whence);
  static int Close(thandle_t self);
  static toff_t Size(thandle_t self);

 private:
  BufferedInput(int fd, uint64_t size);
  static std::unique_ptr<BufferedInput> Take(UniqueFd fd, int& error);
  tmsize_t ReadAt(uint8_t* data, uint64_t size);

  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  uint64_t buffer_length_ = 0;
};
