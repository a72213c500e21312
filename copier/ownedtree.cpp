#include "ownedtree.h"

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "makernote.h"
#include "ownedgraph.h"
#include "ownedimage.h"
#include "ownednames.h"
#include "tifftypes.h"

namespace {

// Directories noted as written for the pages after, at most: a file whose
// pages own millions of their own keeps its memory.
constexpr size_t kMostShared = size_t{1} << 20;
// More offsets than a page's pointer entry is compared by; one with more is
// measured again.
constexpr uint64_t kMostPointers = 4096;

// Old-style JPEG keeps its tables at offsets of their own, which cannot be
// moved without knowing each table's length.
bool IsJpegTables(uint16_t tag) {
  return tag == TIFFTAG_JPEGQTABLES || tag == TIFFTAG_JPEGDCTABLES ||
         tag == TIFFTAG_JPEGACTABLES;
}

// Free space describes the old file's layout, as the page's own offsets do.
bool IsFreeSpace(uint16_t tag) {
  return tag == TIFFTAG_FREEOFFSETS || tag == TIFFTAG_FREEBYTECOUNTS;
}

OutEntry AsStored(const OwnedEntry& entry, bool big_endian) {
  OutEntry out;
  out.tag = entry.tag;
  out.type = entry.type;
  out.count = entry.count;
  if (entry.is_held) {
    out.source = OutEntry::Source::kBytes;
    out.bytes.assign(entry.held.data(), entry.held.data() + entry.held.size());
    out.bytes_big_endian = big_endian;
  } else {
    out.source = OutEntry::Source::kInput;
    out.input_at = entry.value_at;
    out.input_size = entry.size;
  }
  return out;
}

class TreeWriter {
 public:
  TreeWriter(TIFF* reader, const RawFile& output, const OwnedGraph& graph,
             const PageLabel& page, const Report& report, CopyMode mode,
             OwnedChecks* checks)
      : reader_(reader),
        input_(reader),
        output_(output),
        writer_(output_, input_),
        graph_(graph),
        page_(page),
        report_(report),
        mode_(mode),
        checks_(checks),
        teller_(report.messages, page),
        written_(graph.directories.size()),
        continued_(graph.directories.size(), 0) {}

  std::vector<PagePointer> Write() {
    for (size_t id = 0; id < graph_.directories.size(); ++id)
      if (graph_.directories[id].written_at)
        written_[id] = continued_[id] = *graph_.directories[id].written_at;
    for (const OwnedProblem& problem : graph_.problems) TellProblem(problem);
    // In write order, a chain's later directories come before it.
    for (const int32_t directory : graph_.write_order) {
      written_[directory] = WriteDirectory(directory);
      continued_[directory] =
          written_[directory]
              ? *written_[directory]
              : ChainedOffset(graph_.directories[directory].next);
    }
    teller_.Finish();
    std::vector<PagePointer> pointers;
    for (const OwnedEntry& root : graph_.roots)
      pointers.push_back(PagePointer{root.at, OffsetsOf(root)});
    return pointers;
  }

  bool whole() const { return whole_; }

  // Notes where the directories written went, for the pages after this
  // one that share them.
  void NoteWritten(uint64_t page_offset, WrittenDirectories& written) const {
    for (size_t id = 0; id < graph_.directories.size(); ++id) {
      const OwnedDirectory& directory = graph_.directories[id];
      if (directory.written_at) {
        // Pointed at from another page than the one that wrote it.
        const auto shared = written.find(directory.offset);
        if (shared != written.end() && shared->second.page != page_offset)
          shared->second.shared = true;
      } else if (written_[id] && written.size() < kMostShared) {
        written.insert_or_assign(
            directory.offset,
            WrittenDirectory{*written_[id], page_offset, false});
      }
    }
  }

 private:
  // Where each value of a pointer entry now leads; values leading to a
  // directory that was left out are left out with it.
  std::vector<uint64_t> OffsetsOf(const OwnedEntry& entry) const {
    std::vector<uint64_t> offsets;
    for (const int32_t target : entry.targets) {
      if (target == kNullPointer) {
        offsets.push_back(0);
      } else if (target >= 0 && written_[target]) {
        offsets.push_back(*written_[target]);
      }
    }
    return offsets;
  }

  void TellProblem(const OwnedProblem& problem) {
    ShowMessage(report_.messages, "%s %s; it was left out",
                ProblemPlace(graph_, problem, page_).c_str(),
                problem.why.c_str());
    if (problem.more > 0)
      ShowMessage(report_.messages,
                  "... and %llu more %s of page %s were left out for the "
                  "same reason",
                  static_cast<unsigned long long>(problem.more),
                  ProblemKind(problem).c_str(), PageOfFile(page_).c_str());
    whole_ = false;
  }

  // The directory a chain now continues with: a directory left out of a
  // chain is passed over. Written before, as are all behind it.
  uint64_t ChainedOffset(int32_t next) const {
    return next >= 0 ? continued_[next] : 0;
  }

  void Tell(std::string_view kind, const std::function<std::string()>& text) {
    teller_.Tell(kind, text);
    whole_ = false;
  }

  std::optional<uint64_t> WriteDirectory(int32_t id) {
    const OwnedDirectory& directory = graph_.directories[id];
    const OwnedPlace place{graph_, id, page_};
    std::optional<std::vector<uint64_t>> blocks;
    if (HoldsImage(directory)) {
      bool damaged = false;
      blocks = MoveOwnedBlocks(reader_, writer_, input_, output_, directory,
                               mode_, place, teller_, checks_, damaged);
      if (damaged) whole_ = false;
      if (!blocks) {
        whole_ = false;
        return std::nullopt;
      }
    }
    std::vector<OutEntry> entries;
    for (const OwnedEntry& entry : directory.entries) {
      std::optional<OutEntry> out = Carried(entry, directory, blocks, place);
      if (out) entries.push_back(std::move(*out));
    }
    WriteNotes notes;
    const std::optional<uint64_t> offset =
        writer_.Write(std::move(entries), ChainedOffset(directory.next), notes);
    for (const uint16_t tag : notes.dropped)
      Tell("with an entry that does not fit the output file", [&] {
        return "Entry " + std::to_string(tag) + " of " + place.Name() +
               " does not fit the output file; it was left out";
      });
    for (size_t i = 0; i < notes.unmoved.size(); ++i) TellMakerNote();
    if (!offset)
      Tell("that could not be written", [&] {
        return Capitalised(place.Name()) +
               " could not be written; it was left out";
      });
    return offset;
  }

  std::optional<OutEntry> Carried(
      const OwnedEntry& entry, const OwnedDirectory& directory,
      const std::optional<std::vector<uint64_t>>& blocks,
      const OwnedPlace& place) {
    if (IsFreeSpace(entry.tag)) return std::nullopt;
    if (IsJpegTables(entry.tag)) {
      Tell("with old-style JPEG tables", [&] {
        return "Entry " + std::to_string(entry.tag) + " of " + place.Name() +
               " points to old-style JPEG tables, which cannot be moved; it "
               "was left out";
      });
      return std::nullopt;
    }
    if (blocks &&
        (entry.tag == TIFFTAG_STRIPOFFSETS || entry.tag == TIFFTAG_TILEOFFSETS))
      return NumbersEntry(entry.tag, entry.type, *blocks);
    if (entry.tag == TIFFTAG_JPEGIFOFFSET)
      return JpegInterchange(entry, directory, place);
    if (entry.points && entry.count > 0) {
      std::vector<uint64_t> offsets = OffsetsOf(entry);
      if (offsets.empty()) return std::nullopt;
      return NumbersEntry(entry.tag, PointerType(entry.type),
                          std::move(offsets));
    }
    OutEntry out = AsStored(entry, input_.big_endian());
    if (entry.tag == EXIFTAG_MAKERNOTE) MoveWithMakerNote(entry, out);
    return out;
  }

  // An old-style JPEG stream: the bytes its offset and length name move,
  // and the offset with them.
  std::optional<OutEntry> JpegInterchange(const OwnedEntry& entry,
                                          const OwnedDirectory& directory,
                                          const OwnedPlace& place) {
    const std::optional<uint64_t> from = FirstValue(entry);
    std::optional<uint64_t> length;
    for (const OwnedEntry& other : directory.entries)
      if (other.tag == TIFFTAG_JPEGIFBYTECOUNT) length = FirstValue(other);
    const uint64_t file_size = input_.Size();
    std::optional<uint64_t> to;
    if (from && length && *from <= file_size && *length <= file_size - *from)
      to = writer_.CopyBytes(*from, *length);
    if (!to) {
      Tell("with a JPEG stream that cannot be read", [&] {
        return "Entry " + std::to_string(entry.tag) + " of " + place.Name() +
               " points to a JPEG stream that cannot be read; it was left "
               "out";
      });
      return std::nullopt;
    }
    return NumbersEntry(entry.tag, entry.type, {*to});
  }

  std::optional<uint64_t> FirstValue(const OwnedEntry& entry) const {
    const size_t unit = TypeSize(entry.type);
    if (!entry.is_held || entry.count == 0 ||
        (entry.type != TIFF_SHORT && !HoldsOffsets(entry.type)))
      return std::nullopt;
    return input_.Number(entry.held.data(), unit);
  }

  void MoveWithMakerNote(const OwnedEntry& entry, OutEntry& out) {
    if (entry.size <= input_.FieldSize()) return;
    if (!entry.is_held) {
      Tell("with a maker note too large to look into", [&] {
        return "The maker note of page " + PageOfFile(page_) + " is " +
               std::to_string(entry.size >> 20) +
               " MiB, too large to look for offsets in; it was moved as it "
               "is, and readers may misread it";
      });
      return;
    }
    const MakerNote note =
        ReadMakerNote(entry.held, entry.value_at, input_.big_endian());
    if (note.layout == MakerNoteLayout::kUnknown) {
      TellMakerNote();
      return;
    }
    // Readers take a note's directory to be in its file's byte order, as
    // cameras write it: a note that was in the input's order and is not
    // in the output's may be misread. One in the other order already is
    // read no worse for the move.
    const bool directory =
        note.layout == MakerNoteLayout::kFromFile ||
        (note.layout == MakerNoteLayout::kSelfContained && !note.has_header);
    if (directory && note.big_endian == input_.big_endian() &&
        input_.big_endian() != output_.big_endian()) {
      Tell("with a maker note in the other byte order", [&] {
        return "The maker note of page " + PageOfFile(page_) +
               " is stored in the other byte order from the output file; "
               "readers may misread it";
      });
    }
    out.moved_from = entry.value_at;
    out.inner_offsets = note.offsets;
  }

  void TellMakerNote() {
    Tell("with a maker note whose offsets could not be moved", [&] {
      return "The maker note of page " + PageOfFile(page_) +
             " holds offsets that could not be moved; readers may misread "
             "it";
    });
  }

  TIFF* reader_;
  RawFile input_;
  const RawFile& output_;
  DirectoryWriter writer_;
  const OwnedGraph& graph_;
  const PageLabel& page_;
  const Report& report_;
  CopyMode mode_;
  OwnedChecks* checks_;
  FaultTeller teller_;
  std::vector<std::optional<uint64_t>> written_;
  // Where the chain from each directory on continues in the output: the
  // directory itself, or the first behind it that was written (0: none).
  std::vector<uint64_t> continued_;
  bool whole_ = true;
};

// An 8-byte integer entry with a number beyond 32 bits, which only a
// BigTIFF file holds (see PageBytesBound); one too large to be held is
// taken to have one.
bool WiderThan32Bits(const RawFile& input, const OwnedEntry& entry) {
  if (entry.type != TIFF_LONG8 && entry.type != TIFF_SLONG8) return false;
  if (!entry.is_held) return true;
  for (uint64_t i = 0; i < entry.count && 8 * (i + 1) <= entry.held.size(); ++i)
    if (BeyondFourBytes(entry.type, input.Number(entry.held.data() + 8 * i, 8)))
      return true;
  return false;
}

uint64_t Added(uint64_t total, uint64_t more) {
  return more > UINT64_MAX - total ? UINT64_MAX : total + more;
}

}  // namespace

std::vector<PagePointer> CopyOwnedDirectories(
    TIFF* reader, const RawFile& output, const RawDirectory& page_directory,
    uint64_t page_offset, const PageLabel& page, const Report& report,
    CopyMode mode, OwnedChecks* checks, WrittenDirectories& written,
    bool& whole) {
  if (!HasOwnedPointers(page_directory)) return {};
  try {
    const OwnedGraph graph =
        ReadOwnedGraph(RawFile(reader), page_directory, page_offset, &written);
    TreeWriter tree(reader, output, graph, page, report, mode, checks);
    std::vector<PagePointer> pointers = tree.Write();
    if (!tree.whole()) whole = false;
    // A graph cut short (a loop, a limit) is cut where this page met it;
    // another page may meet it elsewhere, and is given its own. One that
    // lost a part is written again for each page, which tells the loss.
    if (graph.problems.empty() && tree.whole())
      tree.NoteWritten(page_offset, written);
    return pointers;
  } catch (const std::bad_alloc&) {
    // Directories written before memory ran out stay in the output,
    // pointed at by nothing.
    ShowMessage(report.messages,
                "The directories page %s owns could not be written for want "
                "of memory; they were left out",
                PageOfFile(page).c_str());
    whole = false;
    return {};
  }
}

namespace {

uint64_t GraphBytesBound(const RawFile& input, const RawDirectory& page,
                         uint64_t offset, OwnedBoundMemo* memo);

// The page's pointer entries, each with its offsets; nothing when one
// cannot be read as unsigned numbers.
std::optional<std::vector<std::pair<uint16_t, std::vector<uint64_t>>>>
PointersOf(const RawFile& input, const RawDirectory& page) {
  std::vector<std::pair<uint16_t, std::vector<uint64_t>>> pointers;
  for (const RawEntry& entry : page.entries) {
    if (!PointsToOwnedDirectory(entry.tag, entry.type)) continue;
    std::optional<std::vector<uint64_t>> offsets =
        input.ReadNumbers(entry, kMostPointers);
    if (!offsets) return std::nullopt;
    pointers.emplace_back(entry.tag, std::move(*offsets));
  }
  return pointers;
}

// The old-style JPEG stream an image names by offset and length moves
// with it.
uint64_t JpegStreamBytes(const RawFile& input,
                         const OwnedDirectory& directory) {
  for (const OwnedEntry& entry : directory.entries)
    if (entry.tag == TIFFTAG_JPEGIFBYTECOUNT && entry.is_held &&
        entry.count > 0 && TypeSize(entry.type) <= 8 &&
        TypeSize(entry.type) > 0)
      return input.Number(entry.held.data(), TypeSize(entry.type));
  return 0;
}

}  // namespace

uint64_t OwnedBytesBound(const RawFile& input, const RawDirectory& page,
                         uint64_t offset, OwnedBoundMemo* memo) {
  if (!HasOwnedPointers(page)) return 0;
  std::optional<std::vector<std::pair<uint16_t, std::vector<uint64_t>>>>
      pointers;
  if (memo != nullptr) pointers = PointersOf(input, page);
  if (!pointers) return GraphBytesBound(input, page, offset, nullptr);
  // The same graph, unless it holds this page's own directory, which it
  // takes for a loop here.
  if (memo->kept && *pointers == memo->pointers &&
      !memo->offsets.contains(offset))
    return memo->bound;
  memo->kept = false;
  memo->offsets.clear();
  memo->bound = GraphBytesBound(input, page, offset, memo);
  memo->pointers = std::move(*pointers);
  return memo->bound;
}

namespace {

uint64_t GraphBytesBound(const RawFile& input, const RawDirectory& page,
                         uint64_t offset, OwnedBoundMemo* memo) {
  const OwnedGraph graph = ReadOwnedGraph(input, page, offset);
  // A graph cut short for a loop back to this page is another graph for
  // the next page.
  if (memo != nullptr && graph.problems.empty()) {
    memo->kept = true;
    for (const OwnedDirectory& directory : graph.directories)
      memo->offsets.insert(directory.offset);
  }
  // As BigTIFF writes them, with every value widened to 8 bytes and moved
  // to a word boundary.
  constexpr uint64_t kEntry = 20;
  constexpr uint64_t kFrame = 16 + 1;
  uint64_t bound = 0;
  for (const OwnedDirectory& directory : graph.directories) {
    for (const OwnedEntry& entry : directory.entries)
      if (WiderThan32Bits(input, entry)) return UINT64_MAX;
    bound = Added(bound, kFrame + kEntry * directory.entries.size());
    for (const OwnedEntry& entry : directory.entries)
      bound = Added(bound, 2 * entry.size + 1);
    bound = Added(bound, OwnedImageBytes(input, directory));
    bound = Added(bound, JpegStreamBytes(input, directory));
  }
  return bound;
}

}  // namespace

std::vector<CheckedImage> CheckedImagesOwned(
    TIFF* reader, const RawDirectory& page_directory, uint64_t page_offset,
    CopyMode mode, const WrittenDirectories& written) {
  if (!HasOwnedPointers(page_directory)) return {};
  const RawFile input(reader);
  const OwnedGraph graph =
      ReadOwnedGraph(input, page_directory, page_offset, &written);
  std::vector<CheckedImage> images;
  for (const int32_t directory : graph.write_order) {
    std::optional<CheckedImage> image =
        CheckedImageOf(input, graph.directories[directory], mode);
    if (image) images.push_back(*image);
  }
  return images;
}
