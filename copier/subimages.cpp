#include "subimages.h"

#include <string>
#include <unordered_set>

#include "exactrationals.h"
#include "rawdirectory.h"
#include "sidereader.h"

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
  SubImageSearch(TIFF* reader, const PageLabel& page, const Report& report)
      : reader_(reader),
        page_(page),
        report_(report),
        seen_{TIFFCurrentDirOffset(reader)} {}

  void FollowEntry(size_t entry, uint64_t offset,
                   std::vector<uint64_t>& found) {
    if (!seen_.insert(offset).second) {
      Tell(entry, "leads to a directory met before (a loop)");
      return;
    }
    const SideReader side = SideReader::OpenAt(reader_, offset);
    if (!side) {
      Tell(entry, "leads to a directory that cannot be read");
      return;
    }
    for (;;) {
      if (found.size() >= kMostSubImages) {
        Tell(entry, "goes past the most sub-images a page can have");
        return;
      }
      found.push_back(offset);
      if (!SubIfdEntries(side.get()).empty()) {
        ShowMessage(report_.messages,
                    "Sub-image %zu of page %s has sub-images of its own, "
                    "which libtiff cannot write nested; they were left out",
                    found.size(), PageOfFile(page_).c_str());
        whole_ = false;
      }
      if (TIFFLastDirectory(side.get())) return;
      if (!TIFFReadDirectory(side.get())) {
        Tell(entry, "leads to a directory that cannot be read");
        return;
      }
      offset = TIFFCurrentDirOffset(side.get());
      if (!seen_.insert(offset).second) {
        Tell(entry, "leads to a directory met before (a loop)");
        return;
      }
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
  SubImageSearch search(reader, page, report);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t head = images.offsets_.size();
    search.FollowEntry(i + 1, entries[i], images.offsets_);
    if (images.offsets_.size() > head) images.heads_.push_back(head);
  }
  images.whole_ = search.whole();
  return images;
}

void SubImages::Announce(TIFF* writer) const {
  // libtiff fills in the offsets as it writes the sub-images.
  const std::vector<uint64_t> placeholders(offsets_.size(), 0);
  TIFFSetField(writer, TIFFTAG_SUBIFD, static_cast<uint16_t>(offsets_.size()),
               placeholders.data());
}

namespace {

// The page's SubIFD entry as written: libtiff fills in where each
// sub-image went as it writes them.
std::optional<RawEntry> WrittenSubIfdEntry(const RawFile& file,
                                           uint64_t written_page) {
  const std::optional<RawDirectory> page = file.ReadDirectory(written_page);
  if (!page) return std::nullopt;
  for (const RawEntry& entry : page->entries)
    if (entry.tag == TIFFTAG_SUBIFD) return entry;
  return std::nullopt;
}

// libtiff gives every sub-image an entry of the SubIFD tag of its own. Where
// the input chained images behind one entry, the output's are chained the
// same way, and the entry points to the first of them alone.
bool Rechain(const RawFile& file, const RawEntry& sub_ifd,
             const std::vector<uint64_t>& written,
             const std::vector<size_t>& heads) {
  std::vector<uint64_t> entries;
  for (size_t h = 0; h < heads.size(); ++h) {
    const size_t end = h + 1 < heads.size() ? heads[h + 1] : written.size();
    entries.push_back(written[heads[h]]);
    for (size_t i = heads[h]; i + 1 < end; ++i) {
      const std::optional<uint64_t> link = file.LinkOf(written[i]);
      if (!link || !file.WriteLink(*link, written[i + 1])) return false;
    }
  }
  return file.RewriteOffsets(sub_ifd, entries);
}

}  // namespace

bool SubImages::CopyTo(TIFF* reader, TIFF* writer, uint64_t written_page,
                       const PageLabel& page, const Report& report,
                       CopyMode mode) {
  for (size_t i = 0; i < offsets_.size(); ++i) {
    const SideReader side = SideReader::OpenAt(reader, offsets_[i]);
    if (!side) return false;
    Prefixed messages(report.messages, "Sub-image " + std::to_string(i + 1) +
                                           " of page " + PageOfFile(page) +
                                           ": ");
    const Report quiet{messages, nullptr};
    const PageOutcome copied = CopyPage(side.get(), writer, page, quiet, mode);
    if (copied == PageOutcome::kNotWritten) return false;
    if (copied == PageOutcome::kDamaged) whole_ = false;
    if (!TIFFWriteDirectory(writer)) return false;
  }
  return MendWritten(reader, writer, written_page);
}

// What libtiff could not write as the input has it: the stored fractions of
// each sub-image, and the chains behind the page's SubIFD entries.
bool SubImages::MendWritten(TIFF* reader, TIFF* writer,
                            uint64_t written_page) const {
  const RawFile file(writer);
  const std::optional<RawEntry> sub_ifd =
      WrittenSubIfdEntry(file, written_page);
  if (!sub_ifd) return false;
  std::vector<uint64_t> written;
  for (size_t i = 0; i < offsets_.size(); ++i) {
    const std::optional<uint64_t> at = file.ReadOffset(*sub_ifd, i);
    if (!at || !StoredFractions::Read(reader, offsets_[i]).PutBack(writer, *at))
      return false;
    written.push_back(*at);
  }
  return heads_.size() == written.size() ||
         Rechain(file, *sub_ifd, written, heads_);
}
