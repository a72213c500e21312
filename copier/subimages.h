// The images under a page's SubIFD tag: reduced-resolution levels,
// thumbnails, previews. They are not pages: they are written right after
// their page's directory, which announces how many follow.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "pagecopy.h"
#include "report.h"

class SubImages {
 public:
  // Finds the sub-images of the reader's current page that can be read: each
  // entry of its SubIFD tag and the chain of images that follows it, in the
  // order a reader meets them. Tells of each one it leaves out and why. The
  // reader stays on its page; a page without a SubIFD tag costs nothing.
  static SubImages Find(TIFF* reader, const PageLabel& page,
                        const Report& report);

  bool empty() const { return offsets_.empty(); }

  // Where the sub-images are in the reader's file, in the order found.
  const std::vector<uint64_t>& offsets() const { return offsets_; }

  // False when something under the SubIFD tag was left out; the user was
  // told.
  bool whole() const { return whole_; }

  // Sets the SubIFD tag on the writer's current page: libtiff then makes the
  // next directories written after the page its sub-images.
  void Announce(TIFF* writer) const;

  // Copies each sub-image into a directory of its own, once its page's
  // directory has been written at `written_page`, reading it apart from the
  // reader, which stays on its page. Prints no progress lines. Returns false
  // when a sub-image could not be written: the output then lacks an image
  // its page points to and must not be kept.
  bool CopyTo(TIFF* reader, TIFF* writer, uint64_t written_page,
              const PageLabel& page, const Report& report, CopyMode mode);

 private:
  bool MendWritten(TIFF* reader, TIFF* writer, uint64_t written_page) const;

  std::vector<uint64_t> offsets_;
  // Where in offsets_ each entry of the SubIFD tag starts; the images after
  // it, up to the next, are chained behind it.
  std::vector<size_t> heads_;
  bool whole_ = true;
};
