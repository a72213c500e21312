#include "pageindex.h"

#include "bufferedinput.h"

namespace {

uint64_t Saturated(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

TiffFile OpenWalkOf(TIFF* reader, const std::string& name) {
  const int fd = BufferedInput::DescriptorOf(reader);
  return fd >= 0 ? TiffFile::OpenWalk(fd, name) : TiffFile();
}

// libtiff selects a page by its offset only once it knows the number of
// every page, which it learns by walking the whole chain the first time it
// is asked for a page it has not read. That walk reads two numbers of each
// directory: done now, through small blocks, it reads the directories
// rather than the whole file, and what libtiff says of a damaged chain
// comes before what the index says of it.
void LearnPageNumbers(TIFF* reader) {
  BufferedInput* input = BufferedInput::Of(reader);
  if (input != nullptr) input->SetBlockSize(BufferedInput::kWalkBlock);
  TIFFNumberOfDirectories(reader);
  if (input != nullptr) input->SetBlockSize(BufferedInput::kCopyBlock);
}

}  // namespace

// Where the input cannot be read through a handle of its own, the walk
// goes through the reader's.
InputWalk::InputWalk(TIFF* reader, const std::string& name)
    : file_(OpenWalkOf(reader, name)), walk_(file_ ? file_.get() : reader) {}

PageIndex IndexPages(TIFF* reader, const std::string& name) {
  InputWalk walk(reader, name);
  PageIndex index;
  while (const std::optional<WalkedPage> page = walk.pages().Next()) {
    index.offsets.push_back(page->offset);
    index.bounds.push_back(page->bound);
  }
  index.whole = walk.pages().whole();
  if (index.offsets.size() > 1) LearnPageNumbers(reader);
  return index;
}

bool SelectPage(TIFF* reader, uint64_t offset) {
  // Unlike selecting by number, this does not walk the chain from the first
  // page, so a long list costs linear time, not quadratic.
  return TIFFSetSubDirectory(reader, offset) == 1;
}

uint64_t PagesAhead::TakeBound(uint64_t pages) {
  uint64_t bound = 0;
  for (uint64_t page = 0; page < pages; ++page) {
    if (bounds_.empty()) {
      const std::optional<WalkedPage> walked = walk_.pages().Next();
      if (!walked) break;
      bounds_.push_back(walked->bound);
    }
    bound = Saturated(bound, bounds_.front());
    bounds_.pop_front();
  }
  return bound;
}

uint64_t PagesAhead::Count() {
  while (const std::optional<WalkedPage> walked = walk_.pages().Next())
    bounds_.push_back(walked->bound);
  return walk_.pages().pages();
}
