#include "pagecursor.h"

#include <optional>

#include "bufferedinput.h"
#include "pagewalk.h"

PageCursor::PageCursor(TIFF* reader) : file_(reader) {
  // The pages are read in the order the chain stores them, mostly the
  // order of the file: a large block read around one directory serves the
  // pages after it, and blocks too large for it go straight to the output.
  BufferedInput* input = BufferedInput::Of(reader);
  if (input != nullptr) input->SetBlockSize(BufferedInput::kRunBlock);
  offset_ = TIFFCurrentDirOffset(reader);
  seen_.insert(offset_);
  directory_ = file_.ReadPageDirectory(offset_);
  // libtiff takes a link it cannot read for the end of the chain.
  if (directory_ && !directory_->link_cut) next_ = directory_->next;
}

uint64_t PageCursor::offset() const { return offset_; }

bool PageCursor::Last() const { return next_ == 0; }

bool PageCursor::Next() {
  if (next_ == 0 || !seen_.insert(next_).second) return false;
  std::optional<RawDirectory> page = file_.ReadPageDirectory(next_);
  if (!page || !ReadableAsPage(*page)) return false;
  offset_ = next_;
  next_ = page->link_cut ? 0 : page->next;
  directory_ = std::move(page);
  return true;
}
