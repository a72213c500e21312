// One line on a terminal that follows a long run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// Shows "page N of M: file" on a terminal once a run has taken longer than
// `delay`, redrawn at most ten times a second and cleared at the end. A
// quick run shows nothing until its summary. With a null terminal it never
// draws.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StatusLine(std::FILE* terminal,
                      Clock::duration delay = std::chrono::seconds(1));
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // True when a line may be drawn: only then is it worth counting pages
  // ahead for the total.
  bool Active() const { return terminal_ != nullptr; }

  // The number of pages the run will write, when known.
  void SetTotal(uint64_t pages) { total_ = pages; }

  // Counts a page of file_name as done.
  void PageDone(const std::string& file_name);

  // Takes the line away, so that a message can be written in its place.
  void Clear();

  // Counts an output file as written whole.
  void FileWritten() { ++files_; }

  // Ends a run that did all it was asked with one line on the terminal,
  // "42 pages written to 3 files in 1.2 s": the status line leaves nothing
  // behind. Writes nothing without a terminal, so scripts see nothing new.
  void Summarize();

 private:
  void Draw(const std::string& file_name);

  std::FILE* terminal_;
  Clock::time_point start_;
  Clock::time_point next_draw_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  uint64_t files_ = 0;
  bool shown_ = false;
};
