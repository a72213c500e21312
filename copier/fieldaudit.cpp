#include "fieldaudit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fields.h"
#include "fixedfields.h"
#include "tifftypes.h"

namespace {

// The entries looked at: those of the tags TIFF itself defines below the
// private range, and Copyright, whose meaning libtiff knows as the file
// does. Left to others: the pairs libtiff writes together
// (pairedfields.h); the old-style JPEG fields, which belong to a codec
// that is never written; and the tags libtiff defines only to pass over
// (OldSubfileType), which it never reads from any file.
bool Audited(uint16_t tag, const TIFFField* field) {
  switch (tag) {
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_XPOSITION:
    case TIFFTAG_YPOSITION:
    case TIFFTAG_OSUBFILETYPE:
      return false;
    case TIFFTAG_COPYRIGHT:
      return true;
    default:
      break;
  }
  if (tag >= 32768 || (tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES))
    return false;
  return TIFFFieldSetGetSize(field) != 0;
}

bool IsText(uint16_t type) { return type == TIFF_ASCII; }

std::vector<uint32_t> CustomTagsRead(TIFF* reader) {
  std::vector<uint32_t> tags;
  const int count = TIFFGetTagListCount(reader);
  for (int i = 0; i < count; ++i)
    tags.push_back(TIFFGetTagListEntry(reader, i));
  std::sort(tags.begin(), tags.end());
  return tags;
}

// Whether the entry is stored as TIFF defines its tag, which libtiff
// always reads: in the defined type or a narrower unsigned one, with the
// defined count. What is not is asked of libtiff, which costs more.
bool StoredAsDefined(const RawEntry& entry, const TIFFField* field) {
  const int count = TIFFFieldReadCount(field);
  if (count != TIFF_VARIABLE && count != TIFF_VARIABLE2 &&
      (count <= 0 || entry.count != static_cast<uint64_t>(count)))
    return false;
  const auto defined = static_cast<uint16_t>(TIFFFieldDataType(field));
  if (entry.type == defined) return true;
  const auto rank = [](uint16_t type) {
    switch (type) {
      case TIFF_BYTE:
        return 1;
      case TIFF_SHORT:
        return 2;
      case TIFF_LONG:
        return 3;
      default:
        return 0;
    }
  };
  return rank(entry.type) != 0 && rank(defined) != 0 &&
         rank(entry.type) <= rank(defined);
}

// The tags of more than one entry, in order. Directories are mostly
// stored in the order of their tags, where one look tells there are none.
std::vector<uint16_t> RepeatedTags(const RawDirectory& stored) {
  const auto& entries = stored.entries;
  if (std::adjacent_find(entries.begin(), entries.end(),
                         [](const RawEntry& a, const RawEntry& b) {
                           return a.tag >= b.tag;
                         }) == entries.end())
    return {};
  std::vector<uint16_t> tags;
  tags.reserve(stored.entries.size());
  for (const RawEntry& entry : stored.entries) tags.push_back(entry.tag);
  std::sort(tags.begin(), tags.end());
  std::vector<uint16_t> repeated;
  for (size_t i = 1; i < tags.size(); ++i)
    if (tags[i] == tags[i - 1] &&
        (repeated.empty() || repeated.back() != tags[i]))
      repeated.push_back(tags[i]);
  return repeated;
}

}  // namespace

bool TellEntriesNotRead(TIFF* reader, const RawDirectory& stored,
                        const PageLabel& page, const Report& report) {
  std::optional<std::vector<uint32_t>> custom;
  bool whole = true;
  // libtiff reads one entry of a tag; another of the same tag is lost.
  const std::vector<uint16_t> repeated = RepeatedTags(stored);
  for (const uint16_t tag : repeated) {
    ShowMessage(report.messages,
                "Tag %u of page %s is stored more than once; only one was "
                "carried",
                tag, PageOfFile(page).c_str());
    whole = false;
  }
  for (const RawEntry& entry : stored.entries) {
    if (IsStructureTag(entry.tag) ||
        PointsToOwnedDirectory(entry.tag, entry.type) ||
        (!repeated.empty() &&
         std::binary_search(repeated.begin(), repeated.end(), entry.tag)))
      continue;
    const TIFFField* field = TIFFFindField(reader, entry.tag, TIFF_ANY);
    // A tag libtiff does not define is read as the file stores it.
    if (field == nullptr || TIFFFieldIsAnonymous(field) ||
        StoredAsDefined(entry, field) || !Audited(entry.tag, field))
      continue;
    std::optional<bool> read = HasFixedField(reader, entry.tag);
    if (!read) {
      if (!custom) custom = CustomTagsRead(reader);
      read = std::binary_search(custom->begin(), custom->end(),
                                uint32_t{entry.tag});
    }
    const auto defined = static_cast<uint16_t>(TIFFFieldDataType(field));
    if (!*read) {
      ShowMessage(report.messages,
                  "Tag %u (%s) of page %s is stored as %llu %s, which libtiff "
                  "does not read; it was left out",
                  entry.tag, TIFFFieldName(field), PageOfFile(page).c_str(),
                  static_cast<unsigned long long>(entry.count),
                  TypeName(entry.type).c_str());
      whole = false;
    } else if (IsText(entry.type) != IsText(defined)) {
      ShowMessage(report.messages,
                  "Tag %u (%s) of page %s is stored as %s, which libtiff "
                  "reads as %s; it was written as %s",
                  entry.tag, TIFFFieldName(field), PageOfFile(page).c_str(),
                  TypeName(entry.type).c_str(), TypeName(defined).c_str(),
                  TypeName(defined).c_str());
      whole = false;
    }
  }
  return whole;
}
