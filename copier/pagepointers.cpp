#include "pagepointers.h"

#include <algorithm>

#include "tifftypes.h"

namespace {

// libtiff keeps a pointer to the name of a field it is taught, so the name
// must outlive the writer; a literal does.
constexpr const char* kPlaceholderName = "Pointer to an owned directory";
constexpr uint32_t kFirstPageTag = 254;  // NewSubfileType

TIFFDataType PlaceholderType(TIFF* writer) {
  return TIFFIsBigTIFF(writer) ? TIFF_LONG8 : TIFF_LONG;
}

// Whether the writer takes `tag` as our placeholder: unknown to it until
// now, or taught as one before.
bool TakesPlaceholder(TIFF* writer, uint32_t tag) {
  const TIFFField* field = TIFFFindField(writer, tag, TIFF_ANY);
  if (field != nullptr)
    return TIFFFieldDataType(field) == PlaceholderType(writer) &&
           TIFFFieldPassCount(field) &&
           TIFFFieldReadCount(field) == TIFF_VARIABLE2;
  const TIFFFieldInfo info = {
      tag,
      TIFF_VARIABLE2,
      TIFF_VARIABLE2,
      PlaceholderType(writer),
      FIELD_CUSTOM,
      1,
      1,
      const_cast<char*>(kPlaceholderName),
  };
  return TIFFMergeFieldInfo(writer, &info, 1) == 0;
}

bool Used(const RawDirectory& directory, uint16_t tag) {
  return std::any_of(directory.entries.begin(), directory.entries.end(),
                     [tag](const RawEntry& entry) { return entry.tag == tag; });
}

bool SetNumbers(TIFF* writer, uint32_t tag,
                const std::vector<uint64_t>& numbers) {
  const auto count = static_cast<uint32_t>(numbers.size());
  if (TIFFIsBigTIFF(writer))
    return TIFFSetField(writer, tag, count, numbers.data()) == 1;
  std::vector<uint32_t> narrow(numbers.begin(), numbers.end());
  return TIFFSetField(writer, tag, count, narrow.data()) == 1;
}

}  // namespace

std::optional<PagePointers> PagePointers::Set(
    TIFF* writer, std::vector<PagePointer> pointers,
    const RawDirectory& page_directory) {
  PagePointers set;
  // No tag below 254 belongs in a page's directory, so no page's own entry
  // meets one of these; one that does is passed over.
  uint32_t tag = 1;
  for (PagePointer& pointer : pointers) {
    while (tag < kFirstPageTag &&
           (Used(page_directory, static_cast<uint16_t>(tag)) ||
            !TakesPlaceholder(writer, tag)))
      ++tag;
    if (tag >= kFirstPageTag || pointer.offsets.empty() ||
        pointer.offsets.size() > UINT32_MAX ||
        !SetNumbers(writer, tag, pointer.offsets))
      return std::nullopt;
    set.placed_.push_back(
        Placed{static_cast<uint16_t>(tag), std::move(pointer)});
    ++tag;
  }
  return set;
}

bool PagePointers::Mend(TIFF* writer, uint64_t offset) const {
  if (placed_.empty()) return true;
  const RawFile file(writer);
  const std::optional<RawDirectory> directory = file.ReadDirectory(offset);
  if (!directory) return false;
  const uint64_t written_size = TypeSize(PlaceholderType(writer));
  for (const Placed& placed : placed_) {
    const auto entry = std::find_if(
        directory->entries.begin(), directory->entries.end(),
        [&](const RawEntry& e) { return e.tag == placed.placeholder; });
    const std::vector<uint64_t>& offsets = placed.pointer.offsets;
    if (entry == directory->entries.end() || entry->count != offsets.size())
      return false;
    const uint64_t largest = *std::max_element(offsets.begin(), offsets.end());
    const std::optional<uint16_t> type =
        TypeForNumbers(placed.pointer.type, largest, file.big());
    if (!type || !file.RewriteEntry(*entry, written_size * entry->count,
                                    placed.pointer.tag, *type, offsets))
      return false;
  }
  return file.SortEntries(offset);
}
