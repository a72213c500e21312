/*
 * Follows the page chain through a RawFile of its own, reading each directory once. A link of 0
 * ends the walk. Meeting an offset already in seen_, or a directory that is unreadable or has 0 or
 * more than 4096 entries, breaks it off instead.
 */
#include "pagewalk.h"

#include "pagebound.h"

namespace {

// libtiff reads no directory of more entries, nor one of none.
constexpr size_t kMostEntries = 4096;

}  // namespace

bool ReadableAsPage(const RawDirectory& directory) {
  return !directory.entries.empty() && directory.entries.size() <= kMostEntries;
}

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
  if (!page || !ReadableAsPage(*page)) {
    Break();
    return std::nullopt;
  }
  next_ = page->next;
  // Only the last directory is checked against the file's end, and failing that check marks the
  // chain as broken off.
  if (next_ == 0 && !file_.Holds(*page)) whole_ = false;
  ++pages_;
  return WalkedPage{
      offset, PageBytesBound(file_, offset, *page, &owned_),
      page->entries.size(),
      page->link_cut ? std::nullopt : std::optional<uint64_t>(page->next)};
}
