// Another reader of an input that is already open, for another thread.
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>

#include "bufferedinput.h"
#include "clientfile.h"

// Reads the same file as an open reader, through a descriptor, position and
// buffer of its own, so that it never opens the file by name again (a FIFO
// could not be read twice). libtiff's diagnostics on it go to the handlers.
class SecondReader {
 public:
  // Reads the file open on fd, which stays the caller's; name is what the
  // diagnostics call it. Null when it cannot be opened.
  static std::unique_ptr<SecondReader> Open(int fd, const std::string& name,
                                            const NoteHandlers& handlers);
  TIFF* get() const { return tiff_.get(); }

 private:
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<BufferedInput> input_;  // outlives the handle reading it
  std::unique_ptr<TIFF, Closer> tiff_;
};
