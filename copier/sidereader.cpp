/*
 * Builds a second, read-only libtiff handle on a reader's open file, reading through the reader's
 * own read, seek and size procedures. A header of its own, laid over the file's first bytes, names
 * a chosen directory offset as the first directory, so libtiff opens straight onto it. A View
 * holds the borrowed procedures, that header and the handle's own position, and outlives the
 * handle. What libtiff tells goes to a NoteTap or is told again on the reader.
 */
#include "sidereader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "messagetext.h"

namespace {

using View = SideReader::View;

View& ViewOf(thandle_t handle) { return *static_cast<View*>(handle); }

// The reader moves the file between calls, so every read seeks first.
tmsize_t ReadView(thandle_t handle, void* buffer, tmsize_t size) {
  View& view = ViewOf(handle);
  auto* out = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  // Bytes below header_size come from the header and the rest from the file at the same offsets,
  // since the header replaces the file's own. Example: header_size 8, position 4, size 16 gives 4
  // header bytes, then a seek to 8 and a file read of 12.
  if (view.position < view.header_size && size > 0) {
    const auto from_header = static_cast<tmsize_t>(std::min<uint64_t>(
        static_cast<uint64_t>(size), view.header_size - view.position));
    std::memcpy(out, view.header.data() + view.position,
                static_cast<size_t>(from_header));
    done = from_header;
    view.position += static_cast<uint64_t>(from_header);
    if (done == size) return done;
  }
  // After some header bytes, a failed seek or read reports those bytes rather than failure.
  if (view.seek(view.file, view.position, SEEK_SET) != view.position)
    return done > 0 ? done : -1;
  const tmsize_t got = view.read(view.file, out + done, size - done);
  if (got < 0) return done > 0 ? done : got;
  view.position += static_cast<uint64_t>(got);
  return done + got;
}

// The handle only reads, so every write fails.
tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekView(thandle_t handle, toff_t offset, int whence) {
  View& view = ViewOf(handle);
  const toff_t at = view.seek(view.file, offset, whence);
  // A failed seek returns -1 and leaves the position as it was.
  if (at != static_cast<toff_t>(-1)) view.position = at;
  return at;
}

// The file belongs to the reader, which closes it.
int LeaveOpen(thandle_t) { return 0; }

toff_t SizeOfView(thandle_t handle) {
  const View& view = ViewOf(handle);
  return view.size(view.file);
}

// Mapping always fails, so libtiff reads through ReadView.
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// Appends `size` bytes of value, most significant first when big_endian.
void Put(View& view, uint64_t value, int size, bool big_endian) {
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (big_endian ? size - 1 - i : i);
    view.header[view.header_size++] = static_cast<uint8_t>(value >> shift);
  }
}

// A header like the file's, whose first directory is `first`.
void WriteHeader(TIFF* reader, uint64_t first, View& view) {
  const bool big_endian = TIFFIsBigEndian(reader) != 0;
  view.header_size = 0;
  // Both bytes of each mark are equal, so their order does not matter.
  Put(view, big_endian ? 0x4D4D : 0x4949, 2, false);
  if (TIFFIsBigTIFF(reader)) {
    // BigTIFF: version 43, offset size 8, a zero word and an 8-byte first offset, 16 bytes in all.
    // The classic header below has version 42 and a 4-byte offset, 8 bytes.
    Put(view, 43, 2, big_endian);
    Put(view, 8, 2, big_endian);
    Put(view, 0, 2, big_endian);
    Put(view, first, 8, big_endian);
  } else {
    Put(view, 42, 2, big_endian);
    Put(view, first, 4, big_endian);
  }
}

// The side handle's messages are the reader's: told again on the reader,
// they go through its handlers, name its file and count as its errors.
int TellErrorOnReader(TIFF*, void* reader, const char* module,
                      const char* format, va_list args) {
  // Returning 1 tells libtiff the message was handled.
  const std::string text = FormatMessage(format, args);
  TIFFErrorExtR(static_cast<TIFF*>(reader), module, "%s", text.c_str());
  return 1;
}

int TellWarningOnReader(TIFF*, void* reader, const char* module,
                        const char* format, va_list args) {
  const std::string text = FormatMessage(format, args);
  TIFFWarningExtR(static_cast<TIFF*>(reader), module, "%s", text.c_str());
  return 1;
}

using Options = std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)>;

}  // namespace

SideReader SideReader::Open(TIFF* reader, uint64_t first, const char* mode,
                            NoteTap* tap) {
  SideReader side;
  // The header stays empty until WriteHeader fills it.
  side.view_ = std::make_unique<View>(View{TIFFClientdata(reader),
                                           TIFFGetReadProc(reader),
                                           TIFFGetSeekProc(reader),
                                           TIFFGetSizeProc(reader),
                                           {},
                                           0,
                                           0});
  WriteHeader(reader, first, *side.view_);
  Options options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  // Without options, the result has a view but no handle and tests false.
  if (!options) return side;
  if (tap != nullptr) {
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepErrorNote, tap);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepWarningNote, tap);
  } else {
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TellErrorOnReader,
                                       reader);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TellWarningOnReader,
                                         reader);
  }
  // Like the programs' readers: no mapping, no chopping of strips.
  side.tiff_.reset(TIFFClientOpenExt(TIFFFileName(reader), mode,
                                     side.view_.get(), ReadView, WriteNothing,
                                     SeekView, LeaveOpen, SizeOfView,
                                     MapNothing, UnmapNothing, options.get()));
  // The View is on the heap, so the pointer libtiff holds stays valid after the move.
  return side;
}

SideReader SideReader::OpenAt(TIFF* reader, uint64_t first, NoteTap* tap) {
  // "m" turns off mapping and "c" strip chopping; libtiff reads the directory the header names.
  return Open(reader, first, "rmc", tap);
}

SideReader SideReader::OpenHeader(TIFF* reader) {
  // "h" stops libtiff reading any directory at open.
  SideReader side = Open(reader, TIFFCurrentDirOffset(reader), "rmch", nullptr);
  // Without a directory read, libtiff has not set up how fields are set,
  // which reading a custom directory needs; an empty directory does that.
  if (side.tiff_ && TIFFCreateDirectory(side.tiff_.get()) != 0)
    side.tiff_.reset();
  return side;
}
