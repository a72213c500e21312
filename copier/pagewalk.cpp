#include "pagewalk.h"

#include "pagebound.h"

namespace {

// libtiff reads no directory of more entries, nor one of none.
constexpr size_t kMostEntries = 4096;

}  // namespace

PageWalk::PageWalk(TIFF* tiff) : file_(tiff) {
  const std::optional<uint64_t> first = file_.FirstDirectory();
  next_ = first.value_or(0);
  if (next_ == 0) whole_ = false;
}

std::optional<WalkedPage> PageWalk::Next() {
  if (next_ == 0) return std::nullopt;
  const uint64_t offset = next_;
  if (!seen_.insert(offset).second) {
    Break();
    return std::nullopt;
  }
  const std::optional<RawDirectory> page = file_.ReadPageDirectory(offset);
  if (!page || page->entries.empty() || page->entries.size() > kMostEntries) {
    Break();
    return std::nullopt;
  }
  next_ = page->next;
  if (next_ == 0 && !FitsFile(*page)) whole_ = false;
  ++pages_;
  return WalkedPage{
      offset, PageBytesBound(file_, offset, *page), page->entries.size(),
      page->link_cut ? std::nullopt : std::optional<uint64_t>(page->next)};
}

// libtiff reads a directory that reaches past the end of the file with no
// more than warnings, dropping what it cannot read and taking a link it
// cannot read for the end of the chain.
bool PageWalk::FitsFile(const RawDirectory& page) const {
  if (page.link_cut) return false;
  const uint64_t file_size = file_.Size();
  for (const RawEntry& entry : page.entries) {
    // libtiff skips a type it does not know.
    if (entry.type == 0 || entry.type > TIFF_IFD8) continue;
    const auto width = static_cast<uint64_t>(
        TIFFDataWidth(static_cast<TIFFDataType>(entry.type)));
    if (width == 0) continue;
    if (entry.count > UINT64_MAX / width) return false;
    const uint64_t size = entry.count * width;
    if (size <= file_.FieldSize()) continue;
    if (entry.value_at > file_size || size > file_size - entry.value_at)
      return false;
  }
  return true;
}
