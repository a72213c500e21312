// A second libtiff handle on the file a reader reads, for the directories a
// page points to (EXIF, GPS, sub-images): reading them through it leaves the
// reader standing on its page.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <memory>

#include "blockwork.h"

class SideReader {
 public:
  // Opens the reader's file as if its first directory were the one at
  // `first`, and reads that directory: libtiff then neither walks the page
  // chain to number it nor takes it for a page, and the directories chained
  // behind it follow as the next ones. Empty when libtiff cannot read it.
  // What libtiff tells goes to the reader's handlers, or, with `tap`, to
  // the tap's log.
  static SideReader OpenAt(TIFF* reader, uint64_t first,
                           NoteTap* tap = nullptr);

  // Opens the reader's file without reading a directory, for reading
  // metadata directories by their offsets.
  static SideReader OpenHeader(TIFF* reader);

  TIFF* get() const { return tiff_.get(); }
  explicit operator bool() const { return static_cast<bool>(tiff_); }

  // The view of the file the handle reads: the reader's file, with a header
  // of its own in front. Public only for the procedures libtiff calls.
  struct View {
    thandle_t file;
    TIFFReadWriteProc read;
    TIFFSeekProc seek;
    TIFFSizeProc size;
    std::array<uint8_t, 16> header;
    uint64_t header_size;
    uint64_t position;
  };

 private:
  static SideReader Open(TIFF* reader, uint64_t first, const char* mode,
                         NoteTap* tap);

  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<View> view_;  // outlives the handle that reads it
  std::unique_ptr<TIFF, Closer> tiff_;
};
