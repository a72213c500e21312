// The stream the progress lines go to.
#pragma once

#include <cstdio>
#include <memory>

// Standard output, for the progress lines, or nothing on a terminal, where
// they would flood the screen. A long run prints millions of lines: into a
// file they go through one large buffer on a stream of their own, a copy
// of standard output, rather than the few kilobytes standard output would
// flush at a time. Nothing else is written to standard output while it is
// open.
class ProgressStream {
 public:
  ProgressStream();
  ~ProgressStream() { Close(); }
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  // Null on a terminal.
  std::FILE* get() const { return file_; }

  // Writes out what is buffered; false when any progress line could not be
  // written.
  bool Close();

 private:
  std::unique_ptr<char[]> buffer_;  // outlives the stream it serves
  std::FILE* file_ = nullptr;
  bool own_ = false;  // a copy of standard output, closed here
};
