/*
 * Gives another thread a libtiff reader of its own over a duplicate of the caller's descriptor,
 * wrapped in a BufferedInput that keeps its own position and buffer.
 */
#include "secondreader.h"

#include <fcntl.h>

#include "tifffile.h"

std::unique_ptr<SecondReader> SecondReader::Open(const int fd,
                                                 const std::string& name,
                                                 const NoteHandlers& handlers) {
  auto reader = std::unique_ptr<SecondReader>(new SecondReader());
  reader->input_ = BufferedInput::Adopt(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  // Open returns null when no input could be made from the duplicate.
  if (!reader->input_) return nullptr;
  auto options = OptionsWith(handlers);
  if (!options) return nullptr;
  reader->tiff_.reset(TIFFClientOpenExt(
      name.c_str(), kInputMode, reader->input_.get(), BufferedInput::Read,
      BufferedInput::Write, BufferedInput::Seek, BufferedInput::Close,
      BufferedInput::Size, MapNothing, UnmapNothing, options.get()));
  if (!reader->tiff_) return nullptr;
  return reader;
}
