#include "makernote.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "tifftypes.h"

namespace {

// Maker notes start with their directory, or with a maker's name and a few
// bytes of version before it; none puts it further in than this.
constexpr size_t kLongestHeader = 24;
// No maker's directory holds more entries; more means these bytes are not
// a directory.
constexpr uint64_t kMostEntries = 512;
constexpr size_t kEntrySize = 12;

uint64_t Number(const uint8_t* bytes, size_t size, bool big_endian) {
  uint64_t number = 0;
  for (size_t b = 0; b < size; ++b)
    number |= uint64_t{bytes[b]} << (8 * (big_endian ? size - 1 - b : b));
  return number;
}

// The byte order a TIFF header at `at` of the note announces, if one is
// there.
std::optional<bool> HeaderAt(const std::vector<uint8_t>& note, size_t at) {
  static constexpr uint8_t kLittle[4] = {'I', 'I', 42, 0};
  static constexpr uint8_t kBig[4] = {'M', 'M', 0, 42};
  if (at + 8 > note.size()) return std::nullopt;
  if (std::memcmp(note.data() + at, kLittle, 4) == 0) return false;
  if (std::memcmp(note.data() + at, kBig, 4) == 0) return true;
  return std::nullopt;
}

// A note that carries a TIFF header of its own near its start counts its
// offsets from that header: the header's first directory lies inside it.
bool HasTiffHeader(const std::vector<uint8_t>& note) {
  for (size_t at = 0; at <= kLongestHeader; ++at) {
    const std::optional<bool> big_endian = HeaderAt(note, at);
    if (!big_endian) continue;
    uint64_t first = 0;
    for (size_t b = 0; b < 4; ++b)
      first |= uint64_t{note[at + 4 + b]} << (8 * (*big_endian ? 3 - b : b));
    if (first >= 8 && first < note.size() - at) return true;
  }
  return false;
}

// Some makers end the note with a TIFF header whose number is where the
// note itself lies in the file: that number moves with the note.
std::optional<InnerOffset> FooterOffset(const std::vector<uint8_t>& note,
                                        uint64_t note_at) {
  if (note.size() < 16) return std::nullopt;
  const size_t at = note.size() - 8;
  const std::optional<bool> big_endian = HeaderAt(note, at);
  if (!big_endian) return std::nullopt;
  if (Number(note.data() + at + 4, 4, *big_endian) != note_at)
    return std::nullopt;
  return InnerOffset{at + 4, *big_endian};
}

bool StartsWithName(const std::vector<uint8_t>& note) {
  if (note.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (note[i] < 'A' || note[i] > 'z') return false;
  return true;
}

// One value stored outside its entry: where the entry keeps its offset,
// the offset, and how many bytes it addresses.
struct Pointed {
  uint64_t field_at;
  uint64_t offset;
  uint64_t size;
};

// An entry typed IFD: its values are offsets of directories nested in the
// note.
struct Nesting {
  uint64_t field_at;  // its value field in the note
  uint64_t count;
  uint64_t value;  // the value field as a number: the offset, for one
};

// A directory of the note, read in one byte order: the values it keeps
// outside its entries, and its entries that point to nested directories.
struct NoteDirectory {
  std::vector<Pointed> pointed;
  std::vector<Nesting> nested;
  uint64_t table_end = 0;  // behind its entries, where its link is
  uint64_t link = 0;       // to a directory chained behind it; 0 for none
};

// The directory at `at` of the note, or nothing when these bytes are no
// directory.
std::optional<NoteDirectory> ReadNoteDirectory(const std::vector<uint8_t>& note,
                                               size_t at, bool big_endian) {
  if (at + 2 > note.size()) return std::nullopt;
  const uint64_t count = Number(note.data() + at, 2, big_endian);
  if (count == 0 || count > kMostEntries) return std::nullopt;
  NoteDirectory directory;
  directory.table_end = at + 2 + count * kEntrySize;
  if (directory.table_end > note.size()) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry_at = at + 2 + i * kEntrySize;
    const uint8_t* entry = note.data() + entry_at;
    const auto type = static_cast<uint16_t>(Number(entry + 2, 2, big_endian));
    const size_t unit = TypeSize(type);
    if (unit == 0 || type > TIFF_IFD) return std::nullopt;
    const uint64_t values = Number(entry + 4, 4, big_endian);
    if (values > UINT32_MAX / unit) return std::nullopt;
    if (type == TIFF_IFD)
      directory.nested.push_back(
          {entry_at + 8, values, Number(entry + 8, 4, big_endian)});
    if (values * unit <= 4) continue;
    directory.pointed.push_back(
        Pointed{entry_at + 8, Number(entry + 8, 4, big_endian), values * unit});
  }
  if (directory.table_end + 4 <= note.size())
    directory.link = Number(note.data() + directory.table_end, 4, big_endian);
  return directory;
}

// Whether every value lies inside the note, read with its offsets counted
// from `base` (the note's place in the file, or 0 for the note itself).
bool AllInside(const std::vector<Pointed>& pointed, uint64_t base,
               uint64_t size) {
  return std::all_of(pointed.begin(), pointed.end(), [&](const Pointed& p) {
    return p.offset >= base && p.offset - base <= size &&
           p.size <= size - (p.offset - base);
  });
}

uint64_t FirstValue(const std::vector<Pointed>& pointed) {
  uint64_t first = UINT64_MAX;
  for (const Pointed& p : pointed) first = std::min(first, p.offset);
  return first;
}

// Where both readings fit, the values most likely start right behind the
// table of entries (and the link after it).
bool StartsBehind(uint64_t first, uint64_t table_end) {
  return first >= table_end && first <= table_end + 4;
}

std::optional<MakerNote> Judge(const NoteDirectory& directory, uint64_t note_at,
                               uint64_t size, bool big_endian) {
  // A nested directory is addressed as the note's other values are, so
  // where it lies takes part in judging from where they count.
  std::vector<Pointed> pointed = directory.pointed;
  for (const Nesting& nested : directory.nested)
    if (nested.count == 1 && nested.value != 0)
      pointed.push_back(Pointed{nested.field_at, nested.value, 2});
  const uint64_t table_end = directory.table_end;
  MakerNote note;
  note.big_endian = big_endian;
  // Values all inside their entries: the note reads the same wherever it
  // stands.
  if (pointed.empty()) {
    note.layout = MakerNoteLayout::kSelfContained;
    return note;
  }
  const bool from_file = AllInside(pointed, note_at, size);
  const bool from_note = AllInside(pointed, 0, size);
  if (from_file && from_note) {
    const uint64_t first = FirstValue(pointed);
    if (StartsBehind(first - note_at, table_end)) {
      note.layout = MakerNoteLayout::kFromFile;
    } else if (StartsBehind(first, table_end)) {
      note.layout = MakerNoteLayout::kSelfContained;
    } else {
      note.layout = MakerNoteLayout::kUnknown;
    }
  } else if (from_file) {
    note.layout = MakerNoteLayout::kFromFile;
  } else if (from_note || pointed.empty()) {
    note.layout = MakerNoteLayout::kSelfContained;
  } else {
    return std::nullopt;
  }
  if (note.layout == MakerNoteLayout::kFromFile)
    for (const Pointed& p : directory.pointed)
      note.offsets.push_back(InnerOffset{p.field_at, big_endian});
  return note;
}

// Cameras nest directories in their notes no deeper than this.
constexpr int kDeepestNesting = 8;

// Adds the offsets of the directories the note's entries `nested` point
// to, and of everything those keep outside their entries, all counted from
// the start of the file as the note's own: they move with the note. A
// directory reached again adds nothing more, so that a loop ends and a
// shared one is read once. False when one of them cannot be read inside
// the note, so that not everything can move.
bool AddNested(const std::vector<uint8_t>& note, uint64_t note_at,
               bool big_endian, const std::vector<Nesting>& nested, int depth,
               std::set<uint64_t>& reached, std::vector<InnerOffset>& offsets) {
  if (nested.empty()) return true;
  if (depth > kDeepestNesting) return false;
  for (const Nesting& entry : nested) {
    uint64_t values_at = entry.field_at;
    if (entry.count > 1) {
      const uint64_t array =
          Number(note.data() + entry.field_at, 4, big_endian);
      if (array < note_at || array - note_at > note.size() ||
          entry.count > (note.size() - (array - note_at)) / 4)
        return false;
      values_at = array - note_at;
    }
    for (uint64_t i = 0; i < entry.count; ++i) {
      const uint64_t field_at = values_at + 4 * i;
      const uint64_t target = Number(note.data() + field_at, 4, big_endian);
      if (target == 0) continue;
      if (target < note_at || target - note_at >= note.size()) return false;
      offsets.push_back(InnerOffset{field_at, big_endian});
      if (!reached.insert(target).second) continue;
      const std::optional<NoteDirectory> directory =
          ReadNoteDirectory(note, target - note_at, big_endian);
      if (!directory || !AllInside(directory->pointed, note_at, note.size()) ||
          directory->table_end + 4 > note.size() || directory->link != 0)
        return false;
      for (const Pointed& p : directory->pointed)
        offsets.push_back(InnerOffset{p.field_at, big_endian});
      if (!AddNested(note, note_at, big_endian, directory->nested, depth + 1,
                     reached, offsets))
        return false;
    }
  }
  return true;
}

// Each place moves once, however many ways it was reached.
void KeepEachOnce(std::vector<InnerOffset>& offsets) {
  std::sort(
      offsets.begin(), offsets.end(),
      [](const InnerOffset& a, const InnerOffset& b) { return a.at < b.at; });
  offsets.erase(std::unique(offsets.begin(), offsets.end(),
                            [](const InnerOffset& a, const InnerOffset& b) {
                              return a.at == b.at;
                            }),
                offsets.end());
}

}  // namespace

MakerNote ReadMakerNote(const std::vector<uint8_t>& note, uint64_t note_at,
                        bool file_big_endian) {
  MakerNote unknown;
  if (HasTiffHeader(note)) {
    unknown.layout = MakerNoteLayout::kSelfContained;
    unknown.has_header = true;
    return unknown;
  }
  const size_t last_start = StartsWithName(note) ? kLongestHeader : 0;
  bool found_directory = false;
  for (size_t at = 0; at <= last_start && at < note.size(); ++at) {
    for (const bool big_endian : {file_big_endian, !file_big_endian}) {
      std::optional<NoteDirectory> directory =
          ReadNoteDirectory(note, at, big_endian);
      if (!directory) continue;
      found_directory = true;
      // A directory chained behind the note's own is addressed as its
      // values are, and moves with them.
      if (directory->link != 0)
        directory->nested.push_back(
            Nesting{directory->table_end, 1, directory->link});
      std::optional<MakerNote> judged =
          Judge(*directory, note_at, note.size(), big_endian);
      if (!judged) continue;
      std::set<uint64_t> reached{note_at + at};
      if (judged->layout == MakerNoteLayout::kFromFile &&
          !AddNested(note, note_at, big_endian, directory->nested, 1, reached,
                     judged->offsets)) {
        judged->layout = MakerNoteLayout::kUnknown;
        judged->offsets.clear();
      }
      const std::optional<InnerOffset> footer = FooterOffset(note, note_at);
      if (footer && judged->layout == MakerNoteLayout::kFromFile)
        judged->offsets.push_back(*footer);
      KeepEachOnce(judged->offsets);
      return *judged;
    }
  }
  unknown.layout = found_directory ? MakerNoteLayout::kUnknown
                                   : MakerNoteLayout::kNoDirectory;
  return unknown;
}
