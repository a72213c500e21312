#include "pagedirectory.h"

#include <algorithm>
#include <string>

#include "blocklists.h"
#include "tifftypes.h"

namespace {

// More values than a page number has.
constexpr uint64_t kMostNumbers = 65535;

// Free space describes the old file's layout, as block offsets do.
bool IsFreeSpace(uint16_t tag) {
  return tag == TIFFTAG_FREEOFFSETS || tag == TIFFTAG_FREEBYTECOUNTS;
}

// Old-style JPEG keeps its tables at offsets of their own, which cannot be
// moved without knowing each table's length.
bool IsJpegTables(uint16_t tag) {
  return tag == TIFFTAG_JPEGQTABLES || tag == TIFFTAG_JPEGDCTABLES ||
         tag == TIFFTAG_JPEGACTABLES;
}

const RawEntry* Find(const RawDirectory& directory, uint16_t tag) {
  for (const RawEntry& entry : directory.entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// The entry as its input stores it; nothing when its value lies past the
// end of the input.
std::optional<OutEntry> AsStored(const RawFile& input, const RawEntry& entry) {
  OutEntry out;
  out.tag = entry.tag;
  out.type = entry.type;
  out.count = entry.count;
  const uint64_t unit = TypeSize(entry.type);
  const uint64_t field = input.FieldSize();
  // A type no one can read keeps the bytes of its entry as they are.
  if (unit == 0 || entry.count <= field / unit) {
    const uint64_t size = unit == 0 ? field : entry.count * unit;
    out.bytes.assign(entry.field.data(), entry.field.data() + size);
    out.bytes_big_endian = input.big_endian();
    return out;
  }
  if (entry.count > UINT64_MAX / unit) return std::nullopt;
  const uint64_t size = entry.count * unit;
  const uint64_t file_size = input.Size();
  if (entry.value_at > file_size || size > file_size - entry.value_at)
    return std::nullopt;
  out.source = OutEntry::Source::kInput;
  out.input_at = entry.value_at;
  out.input_size = size;
  return out;
}

// The type block offsets and byte counts are written in: 8 bytes wide in a
// BigTIFF file, else as the input stores them where that is a type for
// them (a SHORT that the new numbers outgrow widens as it is written).
uint16_t BlockType(const RawEntry* stored, bool big) {
  if (big) return TIFF_LONG8;
  return stored != nullptr && stored->type == TIFF_SHORT ? TIFF_SHORT
                                                         : TIFF_LONG;
}

class PageEntries {
 public:
  PageEntries(const DirectoryWriter& writer, const RawDirectory& stored,
              const PageChanges& changes, const PageLabel& page,
              const Report& report, bool& whole)
      : writer_(writer),
        input_(writer.input()),
        stored_(stored),
        lists_(ListsOf(stored)),
        changes_(changes),
        page_(page),
        report_(report),
        whole_(whole) {}

  std::vector<OutEntry> Build() {
    std::vector<OutEntry> entries;
    entries.reserve(stored_.entries.size() + 2);
    for (const RawEntry& entry : stored_.entries) {
      std::optional<OutEntry> out = Carried(entry);
      if (out) entries.push_back(std::move(*out));
    }
    AddBlocksNotStored(entries);
    if (changes_.reencoding != nullptr)
      for (const OutEntry& entry : changes_.reencoding->entries)
        Insert(entries, entry);
    return entries;
  }

 private:
  bool Dropped(uint16_t tag) const {
    if (changes_.reencoding == nullptr) return false;
    const std::vector<uint16_t>& dropped = changes_.reencoding->dropped;
    return std::find(dropped.begin(), dropped.end(), tag) != dropped.end();
  }

  std::optional<OutEntry> Carried(const RawEntry& entry) {
    if (IsBlockListTag(entry.tag)) return BlockList(entry);
    if (IsFreeSpace(entry.tag) || Dropped(entry.tag)) return std::nullopt;
    if (PointsToOwnedDirectory(entry.tag, entry.type)) return Pointer(entry);
    if (entry.tag == TIFFTAG_PAGENUMBER) return Numbered(entry);
    if (entry.tag == TIFFTAG_JPEGIFOFFSET) return JpegStream(entry);
    if (TypeSize(entry.type) == 0) TellUnknownType(entry);
    if (IsJpegTables(entry.tag)) {
      Tell("Entry " + std::to_string(entry.tag) + " of page " +
           PageOfFile(page_) +
           " points to old-style JPEG tables, which cannot be moved; it was "
           "left out");
      return std::nullopt;
    }
    return AsStored(input_, entry);
  }

  // A pointer leads where the directories it points to went; one whose
  // every directory was left out is left out too (told as they were).
  std::optional<OutEntry> Pointer(const RawEntry& entry) const {
    if (entry.count == 0) return AsStored(input_, entry);
    for (const PagePointer& pointer : changes_.pointers)
      if (pointer.at == entry.at && !pointer.offsets.empty())
        return NumbersEntry(entry.tag, PointerType(entry.type),
                            pointer.offsets);
    return std::nullopt;
  }

  // The page's own place in its output, where it stores one as numbers.
  std::optional<OutEntry> Numbered(const RawEntry& entry) const {
    if (!changes_.number) return std::nullopt;
    std::optional<std::vector<uint64_t>> numbers =
        input_.ReadNumbers(entry, kMostNumbers);
    if (!numbers || numbers->size() < 2) return AsStored(input_, entry);
    (*numbers)[0] = changes_.number->first;
    (*numbers)[1] = changes_.number->second;
    return NumbersEntry(entry.tag, entry.type, std::move(*numbers));
  }

  // A JPEG stream the page points to moves, and the pointer with it.
  std::optional<OutEntry> JpegStream(const RawEntry& entry) {
    const RawEntry* length_entry = Find(stored_, TIFFTAG_JPEGIFBYTECOUNT);
    const std::optional<std::vector<uint64_t>> from =
        input_.ReadNumbers(entry, 1);
    const std::optional<std::vector<uint64_t>> length =
        length_entry != nullptr ? input_.ReadNumbers(*length_entry, 1)
                                : std::nullopt;
    const uint64_t file_size = input_.Size();
    std::optional<uint64_t> to;
    if (from && length && !from->empty() && !length->empty() &&
        from->front() <= file_size &&
        length->front() <= file_size - from->front())
      to = writer_.CopyBytes(from->front(), length->front());
    if (!to) {
      Tell("Entry " + std::to_string(entry.tag) + " of page " +
           PageOfFile(page_) +
           " points to a JPEG stream that cannot be read; it was left out");
      return std::nullopt;
    }
    return NumbersEntry(entry.tag, entry.type, {*to});
  }

  // A list of blocks the image is not read from goes where its blocks
  // went; the image's own list is written apart (see AddBlocks), and byte
  // counts without offsets are numbers, carried as stored.
  std::optional<OutEntry> BlockList(const RawEntry& entry) const {
    const bool big = writer_.output().big();
    if (!changes_.offsets.empty() && &entry == ImageEntry(lists_.image.offsets))
      return NumbersEntry(entry.tag, BlockType(&entry, big), changes_.offsets);
    if (!changes_.offsets.empty() &&
        &entry == ImageEntry(lists_.image.byte_counts))
      return NumbersEntry(entry.tag, BlockType(&entry, big),
                          changes_.byte_counts);
    for (const MovedList& list : changes_.other_lists) {
      if (entry.at == list.offsets_at)
        return NumbersEntry(entry.tag, BlockType(&entry, big), list.offsets);
      if (entry.at == list.byte_counts_at)
        return NumbersEntry(entry.tag, BlockType(&entry, big),
                            list.byte_counts);
    }
    for (const RawEntry* counts : lists_.unpaired_byte_counts)
      if (counts == &entry) return AsStored(input_, entry);
    return std::nullopt;
  }

  // The stored entry of the image's list the blocks' offsets or byte
  // counts are written as (some writers list tiles under the strip tags),
  // unless the page changed between strips and tiles; null for none.
  const RawEntry* ImageEntry(const RawEntry* stored) const {
    const bool stored_tiled = Find(stored_, TIFFTAG_TILEWIDTH) != nullptr ||
                              Find(stored_, TIFFTAG_TILELENGTH) != nullptr;
    return stored_tiled == changes_.tiled ? stored : nullptr;
  }

  // Puts the entry after those of lower or equal tags, so that a directory
  // stored in the order of its tags need not be sorted again.
  static void Insert(std::vector<OutEntry>& entries, OutEntry entry) {
    const auto at = std::upper_bound(
        entries.begin(), entries.end(), entry.tag,
        [](uint16_t tag, const OutEntry& e) { return tag < e.tag; });
    entries.insert(at, std::move(entry));
  }

  // The image's blocks take the place of its stored lists (see
  // BlockList); where the page stores none of a kind (no byte counts, or
  // strips where it stored tiles) the entry is added.
  void AddBlocksNotStored(std::vector<OutEntry>& entries) const {
    if (changes_.offsets.empty()) return;
    const bool big = writer_.output().big();
    if (ImageEntry(lists_.image.offsets) == nullptr)
      Insert(entries, NumbersEntry(changes_.tiled ? TIFFTAG_TILEOFFSETS
                                                  : TIFFTAG_STRIPOFFSETS,
                                   BlockType(nullptr, big), changes_.offsets));
    if (ImageEntry(lists_.image.byte_counts) == nullptr)
      Insert(entries,
             NumbersEntry(changes_.tiled ? TIFFTAG_TILEBYTECOUNTS
                                         : TIFFTAG_STRIPBYTECOUNTS,
                          BlockType(nullptr, big), changes_.byte_counts));
  }

  // A type TIFF does not define has values of no known size: what its
  // entry holds is carried, which may be an offset into the old file.
  void TellUnknownType(const RawEntry& entry) {
    Tell("Entry " + std::to_string(entry.tag) + " of page " +
         PageOfFile(page_) + " is of type " + std::to_string(entry.type) +
         ", which TIFF does not define: its values cannot be found, and it "
         "was carried as its entry holds it");
  }

  void Tell(const std::string& text) {
    ShowMessage(report_.messages, "%s", text.c_str());
    whole_ = false;
  }

  const DirectoryWriter& writer_;
  const RawFile& input_;
  const RawDirectory& stored_;
  const BlockLists lists_;
  const PageChanges& changes_;
  const PageLabel& page_;
  const Report& report_;
  bool& whole_;
};

}  // namespace

bool HasPageNumber(const RawDirectory& stored) {
  return Find(stored, TIFFTAG_PAGENUMBER) != nullptr;
}

std::optional<uint64_t> WritePageDirectory(const DirectoryWriter& writer,
                                           const RawDirectory& stored,
                                           const PageChanges& changes,
                                           const PageLabel& page,
                                           const Report& report, bool& whole) {
  std::vector<OutEntry> entries =
      PageEntries(writer, stored, changes, page, report, whole).Build();
  WriteNotes notes;
  const std::optional<uint64_t> offset =
      writer.Write(std::move(entries), 0, notes);
  for (const uint16_t tag : notes.dropped) {
    ShowMessage(report.messages,
                "Entry %u of page %s does not fit the output file; it was left "
                "out",
                tag, PageOfFile(page).c_str());
    whole = false;
  }
  return offset;
}
