// Reading an input file through one read-ahead buffer.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uniquefd.h"

class FileNotes;

// libtiff reads a directory in several small pieces, each with a seek and a
// read of its own; on a document of many small pages those calls cost more
// than the copying. This serves them from two blocks of the file, each
// filled by one positioned read at a multiple of its size, without mapping
// the file into memory, so a run's memory does not grow with the input.
// Two, because a small page's strip and its directory usually lie in
// neighbouring blocks, which one read from the directory on would miss
// whichever way the pages are walked; aligned, so that walking the pages
// in either direction reads each block once.
class BufferedInput {
 public:
  // The block size for copying pages: small strips and their directories
  // come from a block, larger strips straight from the file.
  static constexpr uint64_t kCopyBlock = 64 * 1024;
  // The block size for walking only the directories, far apart in a
  // document of many pages: one page of the file each.
  static constexpr uint64_t kWalkBlock = 4 * 1024;
  // The block size for copying pages in the order they are stored: one
  // read serves the directories and small blocks of the pages around it,
  // where a read for each would cost more than the copying.
  static constexpr uint64_t kRunBlock = 1024 * 1024;

  // Opens name for reading; nothing when it cannot be opened, with the
  // reason in error. What cannot be read again from its start (a FIFO, a
  // socket) is refused without waiting for a writer: only regular files
  // and block devices are read. block is kCopyBlock or kWalkBlock.
  static std::unique_ptr<BufferedInput> Open(const std::string& name,
                                             int& error,
                                             uint64_t block = kCopyBlock);
  // Takes over fd, open for reading; nothing (fd closed) when it cannot
  // be read.
  static std::unique_ptr<BufferedInput> Adopt(int fd,
                                              uint64_t block = kCopyBlock);
  // The file descriptor tiff reads through, when it reads through a
  // BufferedInput; -1 otherwise.
  static int DescriptorOf(TIFF* tiff);
  // The BufferedInput tiff reads through; null when it reads otherwise.
  static BufferedInput* Of(TIFF* tiff);
  // The system's error number for the first read of tiff's file that
  // failed since the last call, 0 where none did; the read is then
  // forgotten. A failing disk is told as such, not as a damaged file.
  static int TakeReadError(TIFF* tiff);
  int TakeReadError() { return std::exchange(read_error_, 0); }

  // Reads what `other`, a buffer over the same file, holds from its blocks
  // rather than from the file: a walk through the directories close behind
  // or ahead of a copy finds most of them in the copy's buffer. `other` is
  // never changed by this one's reads, and must outlive it.
  void ReadAlongside(const BufferedInput* other) { other_ = other; }

  // Keeps a piece of the file, read elsewhere, of at most 8 bytes, to serve
  // a read of exactly that piece without reading: a walk through the
  // directories on another handle leaves the pieces that a second walk
  // along the same chain, libtiff's own, then asks for. Forget drops them.
  void Keep(uint64_t at, const uint8_t* bytes, size_t size);
  void Forget() { kept_.clear(); }

  // Reads through blocks of `block` bytes from here on (kCopyBlock or
  // kWalkBlock): a walk through the directories alone, on the handle of a
  // copy, need not read the whole file.
  void SetBlockSize(uint64_t block);
  uint64_t block_size() const { return block_size_; }
  int descriptor() const { return fd_; }

  // What tells libtiff's messages about the file this reads, where its
  // opener keeps one; null otherwise.
  FileNotes* notes() const { return notes_; }
  void SetNotes(FileNotes* notes) { notes_ = notes; }

  // Reads `size` bytes from `at` on, from the blocks held where they hold
  // them, else as a read through this buffer would; the position a read
  // through libtiff's procedures goes on from is kept. False when fewer
  // could be read.
  bool ReadExactly(uint64_t at, uint8_t* data, uint64_t size);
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
  // One block of the file as it was read.
  struct Block {
    std::vector<uint8_t> bytes;
    uint64_t start = 0;   // file offset of bytes[0], a multiple of the size
    uint64_t length = 0;  // less than the size only at the end of the file
  };

  struct Piece {
    uint64_t at;
    std::array<uint8_t, 8> bytes;
    size_t size;
  };

  BufferedInput(int fd, uint64_t size, uint64_t block);
  bool ReadKept(uint8_t* data, uint64_t size);
  void NoteReadError(int error);
  static std::unique_ptr<BufferedInput> Take(UniqueFd fd, int& error,
                                             uint64_t block);
  tmsize_t ReadAt(uint8_t* data, uint64_t size);
  // The block of this buffer or of other_ that holds `at` now, if any.
  const Block* HeldBlock(uint64_t at);
  // The block holding `at`, read in place of the one used longer ago;
  // nothing when the file has no byte there.
  const Block* ReadBlock(uint64_t at);

  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;
  uint64_t block_size_;
  Block blocks_[2];
  int last_used_ = 0;  // the other block is the one to read into
  const BufferedInput* other_ = nullptr;  // see ReadAlongside
  std::vector<Piece> kept_;  // in order of their offsets once kept_sorted_
  bool kept_sorted_ = true;
  int read_error_ = 0;  // see TakeReadError
  FileNotes* notes_ = nullptr;
};
