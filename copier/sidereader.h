// A second libtiff handle on the file a reader reads, for the directories a
// page points to (EXIF, GPS, sub-images): reading them through it leaves the
// reader standing on its page, and its count of the page chain untouched.
#pragma once

#include <tiffio.h>

#include <memory>

class SideReader {
 public:
  // Reads only the file's header: opening costs no directory. Shares the
  // reader's file and its procedures; closing it leaves the file open.
  // Empty when libtiff cannot open it.
  static SideReader Open(TIFF* reader);

  TIFF* get() const { return tiff_.get(); }
  explicit operator bool() const { return static_cast<bool>(tiff_); }

 private:
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<TIFF, Closer> tiff_;
};
