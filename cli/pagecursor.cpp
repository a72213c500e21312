#include "pagecursor.h"

#include <optional>

#include "bufferedinput.h"
#include "pagewalk.h"

PageCursor::PageCursor(TIFF* reader) : file_(reader), reader_(reader) {
  // The pages are read in the order the chain stores them, mostly the
  // order of the file: a large block read around one directory serves the
  // pages after it, and blocks too large for it go straight to the output.
  BufferedInput* input = BufferedInput::Of(reader);
  if (input != nullptr) input->SetBlockSize(BufferedInput::kRunBlock);
  offset_ = TIFFCurrentDirOffset(reader);
  seen_.insert(offset_);
  directory_ = file_.ReadPageDirectory(offset_);
  read_error_ = BufferedInput::TakeReadError(reader);
  read_failed_ = read_error_ != 0;
  // libtiff takes a link it cannot read for the end of the chain.
  if (directory_ && !directory_->link_cut && !read_failed_)
    next_ = directory_->next;
}

uint64_t PageCursor::offset() const { return offset_; }

bool PageCursor::Last() const { return next_ == 0 && !read_failed_; }

bool PageCursor::Next() {
  if (next_ == 0 || !seen_.insert(next_).second) return false;
  // What failed before, while a page was copied, was told with it.
  BufferedInput::TakeReadError(reader_);
  std::optional<RawDirectory> page = file_.ReadPageDirectory(next_);
  if (const int error = BufferedInput::TakeReadError(reader_); error != 0) {
    read_error_ = error;
    read_failed_ = true;
    return false;
  }
  if (!page || !ReadableAsPage(*page)) return false;
  offset_ = next_;
  next_ = page->link_cut ? 0 : page->next;
  directory_ = std::move(page);
  return true;
}

int PageCursor::TakeReadError() {
  const int error =
      read_error_ != 0 ? read_error_ : BufferedInput::TakeReadError(reader_);
  read_error_ = 0;
  return error;
}
