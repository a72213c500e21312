// Part of a page, read and encoded on a worker thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blockwork.h"
#include "memorybudget.h"
#include "secondreader.h"

// An input that jobs read: a descriptor of its own on the open file, so
// that the file stays open for them whatever the reader that named it does.
class InputSource {
 public:
  // The file reader reads through; null when it reads through no
  // descriptor of ours.
  static std::shared_ptr<const InputSource> Of(TIFF* reader);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // Whether reader reads this very file.
  bool Serves(TIFF* reader) const;
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  InputSource(int fd, std::string name, dev_t device, ino_t inode)
      : fd_(fd), name_(std::move(name)), device_(device), inode_(inode) {}
  int fd_;
  std::string name_;  // what the reader's diagnostics call it
  dev_t device_;
  ino_t inode_;
};

// What checking blocks [first, end) of an image a page owns told, when a
// job is that check.
struct OwnedPart {
  bool tiled = false;     // given: the image is stored in tiles
  bool complete = false;  // what follows was found for every block
  bool readable = false;  // libtiff can read the image: else no block is
  uint32_t undecodable = 0;
  std::vector<TiffNote> setup_notes;  // made opening the image
  std::vector<TiffNote> notes;        // made decoding the blocks
};

// Blocks [first, end) of one page: what a worker is given, and what it
// hands back block by block.
struct PageJob {
  PageJob(std::shared_ptr<const InputSource> from, uint64_t at,
          std::string mode, std::string writer, uint32_t begin, uint32_t stop,
          MemoryBudget::Share memory)
      : source(std::move(from)),
        offset(at),
        write_mode(std::move(mode)),
        writer_name(std::move(writer)),
        first(begin),
        end(stop),
        blocks(stop - begin),
        share(std::move(memory)) {}

  const std::shared_ptr<const InputSource> source;
  const uint64_t offset;          // of the page's directory
  const std::string write_mode;   // the output's libtiff mode
  const std::string writer_name;  // the output's name when the job was made
  const uint32_t first;
  const uint32_t end;

  // Whether the writer still wants it; a job dropped before it starts is
  // skipped.
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PreparedBlock> blocks;  // blocks[i] is block first + i
  uint32_t done = 0;                  // blocks handed back, under mutex
  bool finished = false;              // no more will come, under mutex
  // Block `done` was not handed back for want of memory, under mutex.
  bool short_of_memory = false;

  // Set before the job is given: the job checks blocks of the image a page
  // owns whose directory is at offset, in place of copying a page's.
  bool checks_owned = false;
  OwnedPart owned;  // written by the worker until finished

  // What the job may hold of the run's memory: its blocks as they come,
  // and on the worker what copying them takes; shrunk to what it holds
  // once finished.
  MemoryBudget::Share share;
};

// A worker thread's handles, kept from job to job of the same input.
class JobRunner {
 public:
  void Run(PageJob& job);

 private:
  struct Copied {
    uint32_t redo_from = 0;  // copy again after every block before it
    bool short_of_memory = false;
  };
  bool ReaderOn(const PageJob& job);
  bool ReaderAt(const PageJob& job);
  Copied CheckOwned(PageJob& job, bool whole_history);
  Copied Copy(PageJob& job, uint32_t first, bool whole_history);

  NoteLog notes_;
  NoteTap reader_tap_{&notes_, false};
  NoteTap writer_tap_{&notes_, true};
  std::shared_ptr<const InputSource> source_;
  std::unique_ptr<SecondReader> reader_;
};
