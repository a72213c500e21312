/*
 * Serves libtiff a file held in memory. Write keeps a byte only when it extends the unbroken run
 * that begins at start_, and marks the run scattered otherwise, while position_ and end_ follow
 * the whole file as libtiff sees it, so that Seek and Size agree with what it wrote. Take hands
 * the run over and moves start_ to the end, where the next run begins. Diagnostics go to the
 * handlers, except while the handle closes.
 */
#include "scratchwriter.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace {

ScratchWriter* Self(thandle_t self) {
  return static_cast<ScratchWriter*>(self);
}

}  // namespace

std::unique_ptr<ScratchWriter> ScratchWriter::Open(
    const std::string& name, const char* mode, const NoteHandlers& handlers) {
  auto writer = std::unique_ptr<ScratchWriter>(new ScratchWriter(handlers));
  auto options = OptionsWith({Error, Warning, writer.get()});
  if (!options) return nullptr;
  writer->tiff_ =
      TIFFClientOpenExt(name.c_str(), mode, writer.get(), Read, Write, Seek,
                        Close, Size, MapNothing, UnmapNothing, options.get());
  if (writer->tiff_ == nullptr) return nullptr;
  // The header is no part of any block.
  std::vector<uint8_t> header;
  // Throws away the header bytes and moves start_ to end_.
  writer->Take(header);
  return writer;
}

// libtiff writes the directory it holds as it closes the handle: into
// nothing, as no one reads it.
ScratchWriter::~ScratchWriter() {
  // Set before TIFFClose, so the directory it writes is counted but not kept and its diagnostics
  // are silenced.
  closing_ = true;
  if (tiff_ != nullptr) TIFFClose(tiff_);
}

bool ScratchWriter::Take(std::vector<uint8_t>& bytes) {
  // When the run is scattered, bytes is left as it was.
  const bool whole = !scattered_;
  if (whole) bytes = std::move(kept_);
  start_ = end_;
  kept_.clear();
  scattered_ = false;
  return whole;
}

int ScratchWriter::Error(TIFF* tiff, void* self, const char* module,
                         const char* format, va_list args) {
  ScratchWriter* writer = Self(self);
  if (writer->closing_) return 1;
  return writer->handlers_.error(tiff, writer->handlers_.user_data, module,
                                 format, args);
}

int ScratchWriter::Warning(TIFF* tiff, void* self, const char* module,
                           const char* format, va_list args) {
  ScratchWriter* writer = Self(self);
  if (writer->closing_) return 1;
  return writer->handlers_.warning(tiff, writer->handlers_.user_data, module,
                                   format, args);
}

void ScratchWriter::TellError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  handlers_.error(tiff_, handlers_.user_data, nullptr, format, args);
  va_end(args);
}

// Nothing is ever read back from this file.
tmsize_t ScratchWriter::Read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t ScratchWriter::Write(thandle_t self, void* data, tmsize_t size) {
  ScratchWriter* writer = Self(self);
  if (size <= 0) return 0;
  const auto bytes = static_cast<uint64_t>(size);
  const uint64_t at = writer->position_;
  if (writer->closing_) {
    // Counted, not kept.
  } else if (at < writer->start_ ||
             at > writer->start_ + writer->kept_.size()) {
    writer->scattered_ = true;
  } else {
    const uint64_t offset = at - writer->start_;
    // A failed write is what libtiff expects of a file short of room; a
    // throw would cross its frames.
    try {
      if (offset + bytes > writer->kept_.size())
        writer->kept_.resize(offset + bytes);
    } catch (const std::bad_alloc&) {
      writer->short_of_memory_ = true;
      writer->TellError("Out of memory for %llu encoded bytes",
                        static_cast<unsigned long long>(offset + bytes));
      // Returning 0 tells libtiff that the write failed.
      return 0;
    }
    std::memcpy(writer->kept_.data() + offset, data, bytes);
  }
  // Advanced even when nothing is kept, so offsets stay those of the whole file.
  writer->position_ = at + bytes;
  if (writer->position_ > writer->end_) writer->end_ = writer->position_;
  return size;
}

toff_t ScratchWriter::Seek(thandle_t self, toff_t offset, int whence) {
  ScratchWriter* writer = Self(self);
  // Seeks against End(), the size of the whole file, not against kept_.
  return MovePosition(writer->position_, offset, whence, writer->End());
}

int ScratchWriter::Close(thandle_t) { return 0; }

toff_t ScratchWriter::Size(thandle_t self) { return Self(self)->End(); }
