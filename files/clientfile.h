// What the read-ahead input and the write-behind output share as files that
// libtiff reads and writes through procedures of ours.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>

// Moves position as lseek would on a file of end bytes; the new position,
// or -1 for an unknown whence.
inline toff_t MovePosition(uint64_t& position, toff_t offset, int whence,
                           uint64_t end) {
  switch (whence) {
    case SEEK_SET:
      position = offset;
      return position;
    case SEEK_CUR:
      position += offset;
      return position;
    case SEEK_END:
      position = end + offset;
      return position;
    default:
      return static_cast<toff_t>(-1);
  }
}

// Neither file is mapped into memory: a run's memory must not grow with
// its files.
inline int MapNothing(thandle_t, void**, toff_t*) { return 0; }
inline void UnmapNothing(thandle_t, void*, toff_t) {}

// Error and warning handlers for a handle of a worker thread, which must
// not print: they get user_data (see TIFFOpenOptionsSetErrorHandlerExtR).
struct NoteHandlers {
  TIFFErrorHandlerExtR error;
  TIFFErrorHandlerExtR warning;
  void* user_data;
};

// Options that install the handlers; null when they cannot be made.
inline std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> OptionsWith(
    const NoteHandlers& handlers) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
      TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return options;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), handlers.error,
                                     handlers.user_data);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), handlers.warning,
                                       handlers.user_data);
  return options;
}
