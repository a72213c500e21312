// Owned directories built to hurt rather than to be wrong: nesting
// thousands deep, long chains, pointers by the hundred thousand and in odd
// types. Each must cost time and lines in proportion to what it holds, and
// what is left out must be told in a few lines.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "ownedgraph.h"
#include "rawdirectory.h"
#include "split.h"
#include "tiffbuilder.h"

namespace {

constexpr uint16_t kPrivatePointer = 65000;  // a private tag typed IFD

// A page whose graph `owned` builds in `b`, written to `path`.
template <typename Build>
void WritePage(const std::string& path, Build owned) {
  TiffBuilder b(false, false);
  const int page = b.Directory();
  b.Image(page, 4, 4, 7);
  owned(b, page);
  b.Write(path, {page});
}

// The directories the first page of `path` owns, as our reader finds them.
OwnedGraph OwnedByFirstPage(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  const RawFile file(tiff.get());
  const uint64_t offset = file.FirstDirectory().value_or(0);
  const std::optional<RawDirectory> page = file.ReadDirectory(offset);
  if (!page) return {};
  return ReadOwnedGraph(file, *page, offset);
}

size_t CountHaving(const RunResult& run, const std::string& text) {
  size_t count = 0;
  for (const std::string& message : run.messages)
    if (message.find(text) != std::string::npos) ++count;
  return count;
}

std::string AllMessages(const RunResult& run) {
  std::string all;
  for (const std::string& message : run.messages) all += message + "\n";
  return all;
}

// Nesting is cut at a depth no real page reaches, told once; what lies
// above the cut is carried, and the page with it.
TEST(HostileGraph, DeepNestingIsCutOnceAndThePageWritten) {
  for (const uint16_t tag : {kPrivatePointer, uint16_t{TIFFTAG_SUBIFD}}) {
    SCOPED_TRACE(tag);
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WritePage(in, [&](TiffBuilder& b, int page) {
      int holder = page;
      for (int level = 0; level < 10000; ++level) {
        const int nested = b.Directory();
        b.Bytes(nested, TIFFTAG_SOFTWARE, TIFF_ASCII, std::string("x\0", 2));
        b.Pointers(holder, tag, TIFF_IFD, {nested});
        holder = nested;
      }
    });
    const std::string out = dir.File("out.tif");
    const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages.size(), 1u) << AllMessages(run);
    EXPECT_EQ(CountHaving(run, "leads deeper than the 64 levels"), 1u);
    EXPECT_EQ(CountPages(out), 1);
    const OwnedGraph graph = OwnedByFirstPage(out);
    EXPECT_EQ(graph.directories.size(), 64u);
    EXPECT_TRUE(graph.problems.empty());
  }
}

// A chain as long as a page may own is carried whole, without a word.
TEST(HostileGraph, LongChainIsCarriedWhole) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  constexpr int kChain = 65535;
  WritePage(in, [&](TiffBuilder& b, int page) {
    std::vector<int> chain;
    for (int i = 0; i < kChain; ++i) {
      chain.push_back(b.Directory());
      b.Numbers(chain.back(), TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {1});
      if (i > 0) b.Chain(chain[i - 1], chain[i]);
    }
    b.Pointers(page, kPrivatePointer, TIFF_IFD, {chain.front()});
  });
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunCombine, {"/RAW", in, in, out});
  EXPECT_EQ(run.status, 0) << AllMessages(run);
  EXPECT_EQ(CountPages(out), 2);
  EXPECT_EQ(OwnedByFirstPage(out).directories.size(), size_t{kChain});
}

// Faults of one kind on one page are told once, with how many more there
// were: in the pointers read, and in the directories written.
TEST(HostileGraph, ManyFaultsOfAKindAreToldInTwoLines) {
  struct Case {
    const char* name;
    void (*build)(TiffBuilder&, int page);
    const char* first;
    const char* more;
  };
  const Case cases[] = {
      {"sub-images past the end",
       [](TiffBuilder& b, int page) {
         const std::vector<uint64_t> past_the_end(2500, uint64_t{1} << 31);
         b.Numbers(page, kPrivatePointer, TIFF_IFD, past_the_end);
         b.Numbers(page, kPrivatePointer + 1, TIFF_IFD, past_the_end);
       },
       "leads to a directory that cannot be read",
       "... and 2499 more values of tag 65000 of page 1"},
      {"sub-images with blocks past the end",
       [](TiffBuilder& b, int page) {
         std::vector<int> images;
         for (int i = 0; i < 300; ++i) {
           const int image = b.Directory();
           for (const auto& [tag, value] :
                std::vector<std::pair<uint16_t, uint64_t>>{
                    {256, 2},
                    {257, 2},
                    {258, 8},
                    {259, 1},
                    {262, 1},
                    {273, uint64_t{1} << 30},
                    {277, 1},
                    {278, 2},
                    {279, 4}})
             b.Numbers(image, tag,
                       tag == 273 || tag == 279 ? TIFF_LONG : TIFF_SHORT,
                       {value});
           images.push_back(image);
         }
         b.Pointers(page, TIFFTAG_SUBIFD, TIFF_IFD, images);
       },
       "has a strip past the end of its file",
       "... and 299 more directories of page 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WritePage(in, c.build);
    const std::string out = dir.File("out.tif");
    const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_LE(run.messages.size(), 4u) << AllMessages(run);
    EXPECT_GE(CountHaving(run, c.first), 1u) << AllMessages(run);
    EXPECT_EQ(CountHaving(run, c.more), 1u) << AllMessages(run);
    EXPECT_EQ(CountPages(out), 1);
  }
}

// Writers store the EXIF and interoperability pointers as SHORT or SLONG
// too: they are followed, and written as offsets are.
TEST(HostileGraph, PointersInAnyIntegerTypeAreFollowed) {
  for (const uint16_t type :
       {uint16_t{TIFF_SHORT}, uint16_t{TIFF_SSHORT}, uint16_t{TIFF_SLONG}}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WritePage(in, [&](TiffBuilder& b, int page) {
      const int exif = b.Directory();
      const int interop = b.Directory();
      b.Bytes(interop, 1, TIFF_ASCII, std::string("R98\0", 4));
      b.Pointers(exif, TIFFTAG_INTEROPERABILITYIFD, type, {interop});
      b.Pointers(page, TIFFTAG_EXIFIFD, type, {exif});
    });
    const std::string out = dir.File("out.tif");
    const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
    EXPECT_EQ(run.status, 0) << AllMessages(run);
    const OwnedGraph graph = OwnedByFirstPage(out);
    ASSERT_EQ(graph.roots.size(), 1u);
    EXPECT_EQ(graph.roots[0].type, TIFF_LONG);
    ASSERT_EQ(graph.directories.size(), 2u);
    EXPECT_TRUE(graph.problems.empty());
    for (const OwnedDirectory& d : graph.directories)
      for (const OwnedEntry& e : d.entries)
        if (e.tag == TIFFTAG_INTEROPERABILITYIFD) {
          EXPECT_EQ(e.type, TIFF_LONG);
        } else {
          EXPECT_EQ(std::string(e.held.begin(), e.held.end()),
                    std::string("R98\0", 4));
        }
  }
}

// Entries that claim the same bytes over and over stop at a limit, and the
// message says it was the limit.
TEST(HostileGraph, ValueLimitIsToldAsSuch) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  WritePage(in, [](TiffBuilder& b, int page) {
    const int blob = b.Directory();
    b.Bytes(blob, 65001, TIFF_UNDEFINED, std::string(256 << 10, 'v'));
    std::vector<int> holders;
    // 300 directories that each claim the blob: 75 MiB of values.
    for (int i = 0; i < 300; ++i) {
      holders.push_back(b.Directory());
      b.Numbers(holders.back(), TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {1});
    }
    b.Pointers(page, kPrivatePointer, TIFF_IFD, holders);
    b.Pointers(page, kPrivatePointer + 1, TIFF_IFD, {blob});
  });
  // The claims are made byte by byte below, once the blob's place is known.
  const OwnedGraph graph = OwnedByFirstPage(in);
  ASSERT_FALSE(graph.directories.empty());
  uint64_t blob_at = 0;
  for (const OwnedDirectory& d : graph.directories)
    for (const OwnedEntry& e : d.entries)
      if (e.tag == 65001) blob_at = e.value_at;
  ASSERT_NE(blob_at, 0u);
  std::string bytes = ReadWholeFile(in);
  for (const OwnedDirectory& d : graph.directories) {
    if (d.entries.size() != 1 || d.entries[0].tag != TIFFTAG_IMAGEWIDTH)
      continue;
    // Turn the width entry into tag 65002, UNDEFINED, pointing at the blob.
    const uint64_t at = d.entries[0].at;
    const uint32_t words[] = {65002 | (TIFF_UNDEFINED << 16), 256 << 10,
                              static_cast<uint32_t>(blob_at)};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i)
        bytes[at + 4 * w + i] = static_cast<char>(words[w] >> (8 * i));
  }
  WriteWholeFile(in, bytes);
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountHaving(run, "reached their limit of"), 1u) << AllMessages(run);
  EXPECT_EQ(CountPages(out), 1);
}

}  // namespace
