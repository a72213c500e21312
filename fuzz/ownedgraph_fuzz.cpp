// libFuzzer target for the raw directory reader and the owned-graph walker
// and writer: arbitrary bytes read as a TIFF file; the directories each of
// its first pages owns walked and written by our directory writer into a
// file in memory, behind a directory holding the page's pointers; that
// graph read back from the written file. Where the input's graph was read
// and written without a fault, the graph read back must have its shape
// (directories, pointers, chains, sharing) and its entries.

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "directorywriter.h"
#include "harness.h"
#include "ownedgraph.h"
#include "ownedtree.h"
#include "rawdirectory.h"
#include "tifftypes.h"

namespace {

// A file in memory, behind libtiff's kinds of file procedures.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
  bool writable = false;

  static MemoryFile& Of(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
  }
  static tmsize_t Read(thandle_t handle, void* data, tmsize_t size) {
    MemoryFile& file = Of(handle);
    if (size <= 0 || file.at >= file.bytes.size()) return 0;
    const auto count = static_cast<tmsize_t>(std::min<uint64_t>(
        static_cast<uint64_t>(size), file.bytes.size() - file.at));
    std::memcpy(data, file.bytes.data() + file.at, static_cast<size_t>(count));
    file.at += static_cast<uint64_t>(count);
    return count;
  }
  static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
    MemoryFile& file = Of(handle);
    // Outputs stay small: a graph that claims gigabytes is cut off here.
    constexpr uint64_t kLargest = uint64_t{256} << 20;
    if (!file.writable || size < 0 ||
        file.at + static_cast<uint64_t>(size) > kLargest)
      return -1;
    if (size == 0) return 0;
    const uint64_t end = file.at + static_cast<uint64_t>(size);
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.at, data, static_cast<size_t>(size));
    file.at = end;
    return size;
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = Of(handle);
    if (whence == SEEK_CUR) offset += file.at;
    if (whence == SEEK_END) offset += file.bytes.size();
    file.at = offset;
    return offset;
  }
  static toff_t Size(thandle_t handle) { return Of(handle).bytes.size(); }
  static int Close(thandle_t) { return 0; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}

  FileAccess Access() { return FileAccess{this, Read, Write, Seek, Size}; }
};

// Entries whose values the writer changes: offsets of what moved with the
// directory, and the maker note, whose offsets inside it move.
bool ValueMoves(const OwnedEntry& entry) {
  return entry.points || entry.tag == TIFFTAG_STRIPOFFSETS ||
         entry.tag == TIFFTAG_TILEOFFSETS ||
         entry.tag == TIFFTAG_JPEGIFOFFSET || entry.tag == EXIFTAG_MAKERNOTE;
}

// The entries the writer carries, in the order it writes them.
std::vector<const OwnedEntry*> Carried(const OwnedDirectory& directory) {
  std::vector<const OwnedEntry*> entries;
  for (const OwnedEntry& entry : directory.entries)
    if (entry.tag != TIFFTAG_FREEOFFSETS && entry.tag != TIFFTAG_FREEBYTECOUNTS)
      entries.push_back(&entry);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const OwnedEntry* a, const OwnedEntry* b) { return a->tag < b->tag; });
  return entries;
}

// Walks both graphs side by side from their roots: every directory of the
// input's must have one in the output's, always the same one, with the
// same entries and the same pointers.
void CompareGraphs(const OwnedGraph& in, const OwnedGraph& out) {
  Require(in.directories.size() == out.directories.size());
  std::unordered_map<int32_t, int32_t> pair_of;
  std::vector<std::pair<int32_t, int32_t>> pending;
  auto pair = [&](int32_t a, int32_t b) {
    Require((a < 0) == (b < 0));
    if (a < 0) return;
    const auto [known, added] = pair_of.emplace(a, b);
    Require(known->second == b);
    if (added) pending.emplace_back(a, b);
  };
  auto pair_targets = [&](const OwnedEntry& a, const OwnedEntry& b) {
    Require(a.targets.size() == b.targets.size());
    for (size_t i = 0; i < a.targets.size(); ++i)
      pair(a.targets[i], b.targets[i]);
  };
  // The page's pointers were written sorted by tag, as every directory is.
  auto by_tag = [](const std::vector<OwnedEntry>& roots) {
    std::vector<const OwnedEntry*> sorted;
    for (const OwnedEntry& root : roots) sorted.push_back(&root);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OwnedEntry* a, const OwnedEntry* b) {
                       return a->tag < b->tag;
                     });
    return sorted;
  };
  const std::vector<const OwnedEntry*> in_roots = by_tag(in.roots);
  const std::vector<const OwnedEntry*> out_roots = by_tag(out.roots);
  Require(in_roots.size() == out_roots.size());
  for (size_t i = 0; i < in_roots.size(); ++i)
    pair_targets(*in_roots[i], *out_roots[i]);
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    const OwnedDirectory& x = in.directories[a];
    const OwnedDirectory& y = out.directories[b];
    const std::vector<const OwnedEntry*> xs = Carried(x);
    Require(xs.size() == y.entries.size());
    for (size_t i = 0; i < xs.size(); ++i) {
      const OwnedEntry& e = *xs[i];
      const OwnedEntry& f = y.entries[i];
      Require(e.tag == f.tag && e.count == f.count);
      // A classic file has no 8-byte types: the writer narrows them.
      if (!ValueMoves(e) && e.is_held && f.is_held) {
        if (e.type == f.type) {
          Require(e.held == f.held);
        } else {
          Require(NarrowType(e.type) == f.type);
        }
      }
      if (e.points) pair_targets(e, f);
    }
    pair(x.next, y.next);
  }
  Require(pair_of.size() == in.directories.size());
}

// Reads the graph back from behind a directory of the page's pointers,
// written into the output as the page's own directory would be.
std::optional<OwnedGraph> ReadBack(const RawFile& input, const RawFile& output,
                                   const OwnedGraph& graph,
                                   const std::vector<PagePointer>& pointers) {
  std::vector<OutEntry> entries;
  for (const OwnedEntry& root : graph.roots) {
    const auto moved =
        std::find_if(pointers.begin(), pointers.end(),
                     [&](const PagePointer& p) { return p.at == root.at; });
    std::vector<uint64_t> offsets;
    if (root.count > 0) {
      if (moved == pointers.end() || moved->offsets.empty())
        return std::nullopt;
      offsets = moved->offsets;
    }
    entries.push_back(
        NumbersEntry(root.tag, PointerType(root.type), std::move(offsets)));
  }
  WriteNotes notes;
  const std::optional<uint64_t> at =
      DirectoryWriter(output, input).Write(std::move(entries), 0, notes);
  if (!at || !notes.dropped.empty()) return std::nullopt;
  const std::optional<RawDirectory> page = output.ReadDirectory(*at);
  Require(page.has_value());
  return ReadOwnedGraph(output, *page, *at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  MemoryFile in_file{std::vector<uint8_t>(data, data + size)};
  // The header only: the directories are ours to read.
  TIFF* reader =
      TIFFClientOpen("fuzz.tif", "rh", &in_file, MemoryFile::Read,
                     MemoryFile::Write, MemoryFile::Seek, MemoryFile::Close,
                     MemoryFile::Size, MemoryFile::Map, MemoryFile::Unmap);
  if (reader == nullptr) return 0;
  const RawFile input(reader);
  MemoryFile out_file;
  out_file.writable = true;
  const RawFile output(out_file.Access(), input.big(), input.big_endian());
  Require(output.WriteHeader());
  SilentReporter reporter;
  const Report report{reporter, nullptr};
  const std::string name = "fuzz.tif";
  WrittenDirectories written;
  uint64_t offset = input.FirstDirectory().value_or(0);
  for (uint64_t number = 1; number <= 4 && offset != 0; ++number) {
    const std::optional<RawDirectory> page = input.ReadPageDirectory(offset);
    if (!page) break;
    const OwnedGraph graph = ReadOwnedGraph(input, *page, offset);
    bool whole = true;
    const std::vector<PagePointer> pointers = CopyOwnedDirectories(
        reader, output, *page, offset, PageLabel{name, number}, report,
        CopyMode::kRaw, nullptr, written, whole);
    if (whole && graph.problems.empty() && !graph.empty()) {
      const std::optional<OwnedGraph> back =
          ReadBack(input, output, graph, pointers);
      Require(back.has_value());
      Require(back->problems.empty());
      CompareGraphs(graph, *back);
    }
    if (page->next == offset) break;
    offset = page->next;
  }
  TIFFClose(reader);
  return 0;
}
