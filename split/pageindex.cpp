#include "pageindex.h"

#include "bufferedinput.h"
#include "rawdirectory.h"

namespace {

uint64_t Saturated(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The walk reads what the copy's buffer holds from there: in chunk mode it
// runs just ahead of the copy.
TiffFile OpenWalkOf(TIFF* reader, const std::string& name) {
  const int fd = BufferedInput::DescriptorOf(reader);
  TiffFile walk = fd >= 0 ? TiffFile::OpenWalk(fd, name) : TiffFile();
  if (walk)
    BufferedInput::Of(walk.get())->ReadAlongside(BufferedInput::Of(reader));
  return walk;
}

// What libtiff's walk through the chain reads of a directory: its entry
// count, and its link to the next one where the file holds it.
void KeepChainPieces(BufferedInput& input, const RawFile& file,
                     const WalkedPage& page) {
  const size_t count_size = file.CountSize();
  input.Keep(page.offset, file.Bytes(page.entries, count_size).data(),
             count_size);
  if (!page.link) return;
  const uint64_t link_at =
      page.offset + count_size + page.entries * file.EntrySize();
  input.Keep(link_at, file.Bytes(*page.link, file.FieldSize()).data(),
             file.FieldSize());
}

// libtiff selects a page by its offset only once it knows the number of
// every page, which it learns by walking the whole chain the first time it
// is asked for a page it has not read. That walk reads two numbers of each
// directory, which the index's walk has just read and kept: done now, it
// costs no read where the chain is whole (and small ones where libtiff's
// walk goes further), and what libtiff says of a damaged chain comes
// before what the index says of it.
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
    : file_(OpenWalkOf(reader, name)),
      tiff_(file_ ? file_.get() : reader),
      walk_(tiff_) {}

PageIndex IndexPages(TIFF* reader, const std::string& name) {
  InputWalk walk(reader, name);
  BufferedInput* input = BufferedInput::Of(reader);
  const RawFile file(reader);
  PageIndex index;
  while (const std::optional<WalkedPage> page = walk.pages().Next()) {
    index.offsets.push_back(page->offset);
    index.bounds.push_back(page->bound);
    if (input != nullptr) KeepChainPieces(*input, file, *page);
  }
  index.whole = walk.pages().whole();
  index.read_error = BufferedInput::TakeReadError(walk.tiff());
  if (index.offsets.size() > 1) LearnPageNumbers(reader);
  if (input != nullptr) input->Forget();
  return index;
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
