#include "ownedgraph.h"

#include <tiffio.h>

#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "tifftypes.h"

namespace {

// Values up to this size are held; larger ones (a vendor's blob) are read
// again from the input when written, so that memory stays small.
constexpr uint64_t kHeldValueBytes = 4096;
// More directories than any page of a real file owns; a hostile file's
// chain of tiny directories ends here.
constexpr size_t kMostDirectories = 65536;
// Real pages nest a few levels (an EXIF directory's interoperability
// directory, a sub-image's sub-images); a hostile file nests thousands.
constexpr uint32_t kMostLevels = 64;
// What values may add up to beyond the size of the file: a file whose
// entries claim the same bytes over and over must not take hours.
constexpr uint64_t kValueSlack = uint64_t{64} << 20;
// The memory a page's graph may take as it is read: what real pages own
// takes a small part of it.
constexpr uint64_t kMostGraphBytes = uint64_t{64} << 20;
// What the allocator adds to each value held, and what each directory
// costs beside its entries (its index, its colour, its place in the order).
constexpr uint64_t kAllocation = 32;
constexpr uint64_t kDirectoryKept = 96;
// A maker note is held to find the offsets inside it; one larger than this
// is moved as it is, unread.
constexpr uint64_t kMostNoteBytes = uint64_t{16} << 20;

bool MustHold(uint16_t tag) {
  switch (tag) {
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case EXIFTAG_MAKERNOTE:
      return true;
    default:
      return false;
  }
}

enum class Color { kOnPath, kDone };

class GraphReader {
 public:
  GraphReader(const RawFile& file, uint64_t page_offset,
              const WrittenDirectories* written)
      : file_(file),
        written_(written),
        file_size_(file.Size()),
        page_offset_(page_offset),
        value_budget_(file_size_ + kValueSlack) {}

  OwnedGraph Read(const RawDirectory& page) {
    for (const RawEntry& raw : page.entries) {
      if (!PointsToOwnedDirectory(raw.tag, raw.type)) continue;
      OwnedEntry entry;
      if (std::optional<Refusal> refusal = ReadEntry(raw, entry)) {
        Problem(kNoDirectory, raw.tag, 0, std::move(refusal->why), true,
                refusal->limit);
        continue;
      }
      graph_.roots.push_back(std::move(entry));
    }
    for (OwnedEntry& root : graph_.roots)
      root.targets = FollowPointers(root, kNoDirectory);
    return std::move(graph_);
  }

 private:
  struct Frame {
    int32_t directory;
    size_t entry = 0;  // the next pointer entry to follow
    uint64_t element = 0;
    bool chain_done = false;
  };

  // Keeps the first problem of each tag and kind, and counts the rest; a
  // limit is told once, whatever the tag.
  void Problem(int32_t from, uint16_t tag, uint64_t index, std::string why,
               bool entry = false, bool limit = false) {
    std::string key =
        limit ? why : std::to_string(tag) + (entry ? "e" : "v") + why;
    const auto [kept, added] =
        problem_of_.try_emplace(std::move(key), graph_.problems.size());
    if (!added) {
      ++graph_.problems[kept->second].more;
      return;
    }
    graph_.problems.push_back(
        OwnedProblem{from, tag, index, entry, std::move(why), 0, limit});
  }

  bool Charge(uint64_t bytes) {
    if (bytes > kMostGraphBytes - memory_) return false;
    memory_ += bytes;
    return true;
  }

  uint32_t LevelOf(int32_t from, uint16_t tag) const {
    if (from == kNoDirectory) return 1;
    return level_[from] + (tag == 0 ? 0 : 1);
  }

  struct Refusal {
    std::string why;
    bool limit = false;
  };

  // Reads the entry's value; why it cannot be carried otherwise.
  std::optional<Refusal> ReadEntry(const RawEntry& raw, OwnedEntry& entry) {
    entry.at = raw.at;
    entry.tag = raw.tag;
    entry.type = raw.type;
    entry.count = raw.count;
    entry.value_at = raw.value_at;
    entry.points = PointsToOwnedDirectory(raw.tag, raw.type);
    const uint64_t unit = TypeSize(raw.type);
    // A type no one can read keeps the bytes of its entry as they are.
    if (unit == 0) {
      entry.size = file_.FieldSize();
    } else {
      if (raw.count > UINT64_MAX / unit) return Refusal{"cannot be read"};
      entry.size = raw.count * unit;
    }
    if (entry.value_at > file_size_ || entry.size > file_size_ - entry.value_at)
      return Refusal{"cannot be read"};
    if (entry.size > value_budget_)
      return Refusal{
          "was not read: the values of the directories the page "
          "owns reached their limit of " +
              std::to_string(file_size_ + kValueSlack) +
              " bytes (the file's size and 64 MiB)",
          true};
    value_budget_ -= entry.size;
    const bool hold = entry.size <= kHeldValueBytes || entry.points ||
                      (MustHold(raw.tag) && (raw.tag != EXIFTAG_MAKERNOTE ||
                                             entry.size <= kMostNoteBytes));
    const uint64_t targets = entry.points ? entry.count * sizeof(int32_t) : 0;
    if (!Charge(sizeof(OwnedEntry) +
                (hold ? kAllocation + entry.size + targets : 0)))
      return Refusal{
          "was not read: the directories the page owns reached "
          "the " +
              std::to_string(kMostGraphBytes >> 20) +
              " MiB of memory they may take",
          true};
    if (hold) {
      entry.held.resize(entry.size);
      if (!file_.Read(entry.value_at, entry.held.data(), entry.size))
        return Refusal{"cannot be read"};
      entry.is_held = true;
    }
    return std::nullopt;
  }

  std::vector<uint64_t> OffsetsIn(const OwnedEntry& entry) const {
    const size_t unit = TypeSize(entry.type);
    std::vector<uint64_t> offsets;
    offsets.reserve(entry.count);
    for (uint64_t i = 0; i < entry.count; ++i)
      offsets.push_back(file_.Number(entry.held.data() + i * unit, unit));
    return offsets;
  }

  // Reads the directory at `offset`, reached from `from` through element
  // `index` of `tag` (0: the chain link), unless it was read before.
  int32_t Reach(uint64_t offset, int32_t from, uint16_t tag, uint64_t index) {
    if (offset == page_offset_) {
      Problem(from, tag, index,
              "leads back to the page's own directory (a loop)");
      return kNoDirectory;
    }
    const auto seen = index_of_.find(offset);
    if (seen != index_of_.end()) {
      if (color_[seen->second] == Color::kDone) return seen->second;
      Problem(from, tag, index,
              "leads back to a directory it lies in (a loop)");
      return kNoDirectory;
    }
    if (written_ != nullptr) {
      const auto written = written_->find(offset);
      if (written != written_->end() &&
          (written->second.page != page_offset_ || written->second.shared)) {
        OwnedDirectory shared;
        shared.offset = offset;
        shared.written_at = written->second.at;
        return Add(std::move(shared), Color::kDone, 0, 0);
      }
    }
    if (graph_.directories.size() >= kMostDirectories) {
      Problem(from, tag, index,
              "leads past the " + std::to_string(kMostDirectories) +
                  " directories a page may own",
              false, true);
      return kNoDirectory;
    }
    if (!Charge(sizeof(OwnedDirectory) + kDirectoryKept)) {
      Problem(from, tag, index,
              "leads past the " + std::to_string(kMostGraphBytes >> 20) +
                  " MiB of memory the directories a page owns may take",
              false, true);
      return kNoDirectory;
    }
    const uint32_t level = LevelOf(from, tag);
    if (level > kMostLevels) {
      Problem(from, tag, index,
              "leads deeper than the " + std::to_string(kMostLevels) +
                  " levels of directories a page may own",
              false, true);
      return kNoDirectory;
    }
    const std::optional<RawDirectory> raw = file_.ReadDirectory(offset);
    if (!raw) {
      Problem(from, tag, index, "leads to a directory that cannot be read");
      return kNoDirectory;
    }
    OwnedDirectory directory;
    directory.offset = offset;
    directory.parent = from;
    directory.via_tag = tag;
    directory.via_index = index;
    const auto id = Next();
    for (const RawEntry& raw_entry : raw->entries) {
      OwnedEntry entry;
      if (std::optional<Refusal> refusal = ReadEntry(raw_entry, entry)) {
        Problem(id, raw_entry.tag, 0, std::move(refusal->why), true,
                refusal->limit);
      } else {
        directory.entries.push_back(std::move(entry));
      }
    }
    return Add(std::move(directory), Color::kOnPath, level, raw->next);
  }

  int32_t Next() const {
    return static_cast<int32_t>(graph_.directories.size());
  }

  int32_t Add(OwnedDirectory directory, Color color, uint32_t level,
              uint64_t next) {
    const int32_t id = Next();
    index_of_.emplace(directory.offset, id);
    graph_.directories.push_back(std::move(directory));
    color_.push_back(color);
    level_.push_back(level);
    pending_next_.push_back(next);
    return id;
  }

  // Follows the values of a pointer entry of `holder` depth first, writing
  // down each directory once all it leads to is written down.
  std::vector<int32_t> FollowPointers(const OwnedEntry& entry, int32_t holder) {
    std::vector<int32_t> targets;
    const std::vector<uint64_t> offsets = OffsetsIn(entry);
    for (uint64_t i = 0; i < offsets.size(); ++i) {
      if (offsets[i] == 0) {
        targets.push_back(kNullPointer);
        continue;
      }
      const int32_t target = Reach(offsets[i], holder, entry.tag, i);
      if (target >= 0 && color_[target] == Color::kOnPath) Walk(target);
      targets.push_back(target);
    }
    return targets;
  }

  // Depth first without recursion: a chain of thousands of directories must
  // not run out of stack.
  void Walk(int32_t start) {
    std::vector<Frame> stack{Frame{start}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const int32_t child = Advance(frame);
      if (child == kNoDirectory) {
        color_[frame.directory] = Color::kDone;
        graph_.write_order.push_back(frame.directory);
        stack.pop_back();
      } else if (color_[child] == Color::kOnPath) {
        stack.push_back(Frame{child});  // new: frame may now dangle
      }
    }
  }

  // Takes the next step from the frame's directory: a pointer value, then
  // the chain link. Returns the directory reached, or kNoDirectory once
  // nothing is left.
  int32_t Advance(Frame& frame) {
    const int32_t id = frame.directory;
    while (frame.entry < graph_.directories[id].entries.size()) {
      OwnedEntry& entry = graph_.directories[id].entries[frame.entry];
      if (!entry.points || frame.element >= entry.count) {
        ++frame.entry;
        frame.element = 0;
        continue;
      }
      const uint64_t i = frame.element++;
      const size_t unit = TypeSize(entry.type);
      const uint64_t offset = file_.Number(entry.held.data() + i * unit, unit);
      const int32_t target =
          offset == 0 ? kNullPointer : Reach(offset, id, entry.tag, i);
      // Reach may have grown the list of directories: `entry` may dangle.
      graph_.directories[id].entries[frame.entry].targets.push_back(target);
      if (target >= 0) return target;
    }
    if (!frame.chain_done) {
      frame.chain_done = true;
      const uint64_t next = pending_next_[id];
      if (next != 0) {
        const int32_t chained = Reach(next, id, 0, ChainPlace(id) + 1);
        graph_.directories[id].next = chained;
        if (chained >= 0) return chained;
      }
    }
    return kNoDirectory;
  }

  // How far behind the head of its chain a directory lies.
  uint64_t ChainPlace(int32_t id) const {
    const OwnedDirectory& directory = graph_.directories[id];
    return directory.via_tag == 0 ? directory.via_index : 0;
  }

  const RawFile& file_;
  const WrittenDirectories* written_;
  uint64_t file_size_;
  uint64_t page_offset_;
  uint64_t value_budget_;
  uint64_t memory_ = 0;  // taken by the graph so far, near enough
  OwnedGraph graph_;
  std::vector<Color> color_;
  std::vector<uint32_t> level_;  // how deep each directory is nested
  std::unordered_map<std::string, size_t> problem_of_;
  std::vector<uint64_t> pending_next_;
  std::unordered_map<uint64_t, int32_t> index_of_;
};

}  // namespace

OwnedGraph ReadOwnedGraph(const RawFile& file, const RawDirectory& page,
                          uint64_t page_offset,
                          const WrittenDirectories* written) {
  try {
    return GraphReader(file, page_offset, written).Read(page);
  } catch (const std::bad_alloc&) {
    // What was read is gone with the reader; the page goes without it.
    OwnedGraph graph;
    for (const RawEntry& entry : page.entries) {
      if (!PointsToOwnedDirectory(entry.tag, entry.type)) continue;
      if (graph.problems.empty()) {
        graph.problems.push_back(OwnedProblem{
            kNoDirectory, entry.tag, 0, true,
            "could not be read for want of memory, nor what it leads to", 0,
            true});
      } else {
        ++graph.problems.front().more;
      }
    }
    return graph;
  }
}

bool HasOwnedPointers(const RawDirectory& directory) {
  for (const RawEntry& entry : directory.entries)
    if (PointsToOwnedDirectory(entry.tag, entry.type)) return true;
  return false;
}
