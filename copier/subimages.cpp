#include "subimages.h"

#include <string>
#include <unordered_set>

namespace {

// libtiff writes the SubIFD tag's count in 16 bits.
constexpr size_t kMostSubImages = 65535;

// Hands every message on with the sub-image named in front of it, as the
// copier's own messages name only the page.
class Prefixed : public Reporter {
 public:
  Prefixed(Reporter& to, std::string prefix)
      : to_(to), prefix_(std::move(prefix)) {}
  void Show(std::string_view text) override {
    to_.Show(prefix_ + std::string(text));
  }

 private:
  Reporter& to_;
  std::string prefix_;
};

std::vector<uint64_t> SubIfdEntries(TIFF* reader) {
  uint16_t count = 0;
  uint64_t* offsets = nullptr;
  if (!TIFFGetField(reader, TIFFTAG_SUBIFD, &count, &offsets) ||
      offsets == nullptr)
    return {};
  return {offsets, offsets + count};
}

// Walks each entry of the page's SubIFD tag and the chain behind it,
// remembering every directory met, the page's own among them, so that a
// loop ends at the first directory met twice.
class SubImageSearch {
 public:
  SubImageSearch(TIFF* reader, const PageLabel& page, const Report& report,
                 uint64_t page_offset)
      : reader_(reader), page_(page), report_(report), seen_{page_offset} {}

  void FollowEntry(size_t entry, uint64_t offset,
                   std::vector<uint64_t>& found) {
    bool loaded = false;
    for (;;) {
      if (found.size() >= kMostSubImages) {
        Tell(entry, "goes past the most sub-images a page can have");
        return;
      }
      if (!seen_.insert(offset).second) {
        Tell(entry, "leads to a directory met before (a loop)");
        return;
      }
      if (!loaded && !TIFFSetSubDirectory(reader_, offset)) {
        Tell(entry, "leads to a directory that cannot be read");
        return;
      }
      found.push_back(offset);
      if (!SubIfdEntries(reader_).empty()) {
        ShowMessage(report_.messages,
                    "Sub-image %zu of page %s has sub-images of its own, "
                    "which libtiff cannot write nested; they were left out",
                    found.size(), PageOfFile(page_).c_str());
        whole_ = false;
      }
      if (TIFFLastDirectory(reader_)) return;
      if (!TIFFReadDirectory(reader_)) {
        Tell(entry, "leads to a directory that cannot be read");
        return;
      }
      offset = TIFFCurrentDirOffset(reader_);
      loaded = true;
    }
  }

  bool whole() const { return whole_; }

 private:
  void Tell(size_t entry, const char* why) {
    ShowMessage(report_.messages,
                "Entry %zu of the SubIFD tag of page %s %s; the rest of it "
                "was left out",
                entry, PageOfFile(page_).c_str(), why);
    whole_ = false;
  }

  TIFF* reader_;
  const PageLabel& page_;
  const Report& report_;
  std::unordered_set<uint64_t> seen_;
  bool whole_ = true;
};

}  // namespace

SubImages SubImages::Find(TIFF* reader, const PageLabel& page,
                          const Report& report) {
  SubImages images;
  const std::vector<uint64_t> entries = SubIfdEntries(reader);
  if (entries.empty()) return images;
  images.side_ = SideReader::Open(reader);
  if (!images.side_) {
    ShowMessage(report.messages,
                "Could not open input file %s again to read the sub-images "
                "of page %s; they were left out",
                page.file_name.c_str(), PageOfFile(page).c_str());
    images.whole_ = false;
    return images;
  }
  SubImageSearch search(images.side_.get(), page, report,
                        TIFFCurrentDirOffset(reader));
  for (size_t i = 0; i < entries.size(); ++i)
    search.FollowEntry(i + 1, entries[i], images.offsets_);
  images.whole_ = search.whole();
  return images;
}

void SubImages::Announce(TIFF* writer) const {
  // libtiff fills in the offsets as it writes the sub-images.
  const std::vector<uint64_t> placeholders(offsets_.size(), 0);
  TIFFSetField(writer, TIFFTAG_SUBIFD, static_cast<uint16_t>(offsets_.size()),
               placeholders.data());
}

bool SubImages::CopyTo(TIFF* writer, const PageLabel& page,
                       const Report& report, CopyMode mode) {
  TIFF* reader = side_.get();
  for (size_t i = 0; i < offsets_.size(); ++i) {
    if (!TIFFSetSubDirectory(reader, offsets_[i])) return false;
    Prefixed messages(report.messages, "Sub-image " + std::to_string(i + 1) +
                                           " of page " + PageOfFile(page) +
                                           ": ");
    const Report quiet{messages, nullptr};
    const PageOutcome copied = CopyPage(reader, writer, page, quiet, mode);
    if (copied == PageOutcome::kNotWritten) return false;
    if (copied == PageOutcome::kDamaged) whole_ = false;
    if (!TIFFWriteDirectory(writer)) return false;
  }
  return true;
}
