// Owned directories built to hurt rather than to be wrong: nesting
// thousands deep, long chains, pointers by the hundred thousand and in odd
// types. Each must cost time and lines in proportion to what it holds, and
// what is left out must be told in a few lines.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "ownedgraph.h"
#include "pagebound.h"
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

// An 8-bit gray image of 2 x 2 pixels whose one strip lies past the end
// of any file a test makes; returns its directory.
int ImageWithStripPastTheEnd(TiffBuilder& b) {
  const int image = b.Directory();
  for (const auto& [tag, value] :
       std::vector<std::pair<uint16_t, uint64_t>>{{256, 2},
                                                  {257, 2},
                                                  {258, 8},
                                                  {259, 1},
                                                  {262, 1},
                                                  {273, uint64_t{1} << 30},
                                                  {277, 1},
                                                  {278, 2},
                                                  {279, 4}})
    b.Numbers(image, tag, tag == 273 || tag == 279 ? TIFF_LONG : TIFF_SHORT,
              {value});
  return image;
}

// Turns the width entry of every directory holding only that into an
// entry (tag 65002, UNDEFINED) claiming the `size` bytes of the blob under
// tag 65001: many claims on the same bytes, made byte by byte once the
// blob's place is known.
void ClaimTheBlob(const std::string& path, uint32_t size) {
  const OwnedGraph graph = OwnedByFirstPage(path);
  ASSERT_FALSE(graph.directories.empty());
  uint64_t blob_at = 0;
  for (const OwnedDirectory& d : graph.directories)
    for (const OwnedEntry& e : d.entries)
      if (e.tag == 65001) blob_at = e.value_at;
  ASSERT_NE(blob_at, 0u);
  std::string bytes = ReadWholeFile(path);
  for (const OwnedDirectory& d : graph.directories) {
    if (d.entries.size() != 1 || d.entries[0].tag != TIFFTAG_IMAGEWIDTH)
      continue;
    const uint64_t at = d.entries[0].at;
    const uint32_t words[] = {65002 | (TIFF_UNDEFINED << 16), size,
                              static_cast<uint32_t>(blob_at)};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i)
        bytes[at + 4 * w + i] = static_cast<char>(words[w] >> (8 * i));
  }
  WriteWholeFile(path, bytes);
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

// A page may point at directories under as many private tags as it likes.
TEST(HostileGraph, HundredsOfPointerTagsAreAllCarried) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  WritePage(in, [](TiffBuilder& b, int page) {
    for (int i = 0; i < 300; ++i) {
      const int owned = b.Directory();
      b.Numbers(owned, TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {uint64_t(i)});
      b.Pointers(page, static_cast<uint16_t>(60000 + i), TIFF_IFD, {owned});
    }
  });
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
  EXPECT_EQ(run.status, 0) << AllMessages(run);
  const OwnedGraph graph = OwnedByFirstPage(out);
  ASSERT_EQ(graph.roots.size(), 300u);
  EXPECT_EQ(graph.directories.size(), 300u);
  for (size_t i = 0; i < graph.roots.size(); ++i) {
    ASSERT_EQ(graph.roots[i].targets.size(), 1u);
    const OwnedDirectory& owned = graph.directories[graph.roots[i].targets[0]];
    ASSERT_EQ(owned.entries.size(), 1u);
    EXPECT_EQ(graph.roots[i].tag, 60000 + i);
    EXPECT_EQ(owned.entries[0].held[0], i & 0xff);
  }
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
         for (int i = 0; i < 300; ++i)
           images.push_back(ImageWithStripPastTheEnd(b));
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

// The EXIF directory each page of `path` points at, in page order.
std::vector<uint64_t> ExifOfEachPage(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  const RawFile file(tiff.get());
  std::vector<uint64_t> exif;
  uint64_t offset = file.FirstDirectory().value_or(0);
  while (offset != 0) {
    const std::optional<RawDirectory> page = file.ReadDirectory(offset);
    if (!page) break;
    for (const RawEntry& entry : page->entries)
      if (entry.tag == TIFFTAG_EXIFIFD)
        exif.push_back(
            file.ReadNumbers(entry, 1).value_or(std::vector<uint64_t>{0})[0]);
    offset = page->next;
  }
  return exif;
}

// What pages of an input share, an output shares: written once, pointed
// at by each page, also by the pages of a second copy of the input. The
// same page copied twice, sharing nothing with another page, gets a copy
// of its own.
TEST(HostileGraph, SharedDirectoriesAreWrittenOncePerOutput) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  constexpr size_t kBlob = 32 << 10;
  TiffBuilder b(false, false);
  const int exif = b.Directory();
  b.Bytes(exif, 65001, TIFF_UNDEFINED, std::string(kBlob, 'e'));
  std::vector<int> pages;
  for (int i = 0; i < 6; ++i) {
    pages.push_back(b.Directory());
    b.Image(pages.back(), 4, 4, static_cast<uint8_t>(i));
    b.Pointers(pages.back(), TIFFTAG_EXIFIFD, TIFF_LONG, {exif});
  }
  b.Write(in, pages);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<size_t> distinct;  // EXIF directories of each output
  };
  const Case cases[] = {
      {{in, in}, "join.tif", {1}},
      {{"/RAW", in, in}, "raw.tif", {1}},
      {{"/SR", "1-end"}, "all.tif", {1}},
      {{"/SR", "1 1"}, "same.tif", {2}},
      {{"/SR", "1 1 2"}, "again.tif", {2}},
      {{"/SR", "1 2 1"}, "shared.tif", {1}},
      {{"/C", "3"}, "part.tif", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = c.args;
    const bool split = args[0] == "/SR" || args[0] == "/C";
    if (split) args.push_back(in);
    args.push_back(dir.File(c.out));
    const RunResult run = RunDriver(split ? RunSplit : RunCombine, args);
    ASSERT_EQ(run.status, 0) << AllMessages(run);
    for (size_t part = 0; part < c.distinct.size(); ++part) {
      std::string out = dir.File(c.out);
      if (args[0] == "/C")
        out = dir.File("part" + std::to_string(part + 1) + ".tif");
      const std::vector<uint64_t> exif_at = ExifOfEachPage(out);
      ASSERT_FALSE(exif_at.empty());
      std::vector<uint64_t> distinct = exif_at;
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()),
                     distinct.end());
      EXPECT_EQ(distinct.size(), c.distinct[part]);
      EXPECT_LT(ReadWholeFile(out).size(), (c.distinct[part] + 1) * kBlob);
    }
  }
}

// A shared directory whose copy lost a part is not shared: each page
// writes its own and tells the loss, rather than point at a copy that is
// short of something without a word.
TEST(HostileGraph, SharedDirectoryThatLostAPartIsToldForEachPage) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  TiffBuilder b(false, false);
  const int broken = ImageWithStripPastTheEnd(b);
  const int level = b.Directory();
  b.Image(level, 2, 2, 3);
  b.Pointers(level, TIFFTAG_SUBIFD, TIFF_IFD, {broken});
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  for (const int page : {page1, page2}) {
    b.Image(page, 4, 4, 5);
    b.Pointers(page, TIFFTAG_SUBIFD, TIFF_IFD, {level});
  }
  b.Write(in, {page1, page2});
  const RunResult run =
      RunDriver(RunSplit, {"/SR", "1-end", in, dir.File("out.tif")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountHaving(run, "has a strip past the end"), 2u)
      << AllMessages(run);
  EXPECT_EQ(CountHaving(run, "of page 2 of"), 1u) << AllMessages(run);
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
  ClaimTheBlob(in, 256 << 10);
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountHaving(run, "reached their limit of"), 1u) << AllMessages(run);
  EXPECT_EQ(CountPages(out), 1);
}

// Entries that each claim 4 KiB of the same bytes, in thousands of
// directories: the graph stops at the memory it may take, told as such.
TEST(HostileGraph, MemoryLimitIsToldAsSuch) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  WritePage(in, [](TiffBuilder& b, int page) {
    const int blob = b.Directory();
    b.Bytes(blob, 65001, TIFF_UNDEFINED, std::string(4096, 'm'));
    std::vector<int> holders;
    for (int i = 0; i < 17000; ++i) {
      holders.push_back(b.Directory());
      b.Numbers(holders.back(), TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {1});
    }
    b.Pointers(page, kPrivatePointer + 1, TIFF_IFD, {blob});
    b.Pointers(page, kPrivatePointer + 2, TIFF_IFD, holders);
  });
  ClaimTheBlob(in, 4096);
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_GE(CountHaving(run, "64 MiB of memory"), 1u) << AllMessages(run);
  EXPECT_LE(run.messages.size(), 4u) << AllMessages(run);
  EXPECT_EQ(CountPages(out), 1);
}

// A maker note too large to look into is moved as it is, and told.
TEST(HostileGraph, HugeMakerNoteIsMovedUnreadAndTold) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  constexpr size_t kNote = (16 << 20) + 2;
  WritePage(in, [](TiffBuilder& b, int page) {
    const int exif = b.Directory();
    b.Bytes(exif, EXIFTAG_MAKERNOTE, TIFF_UNDEFINED, std::string(kNote, 'n'));
    b.Pointers(page, TIFFTAG_EXIFIFD, TIFF_LONG, {exif});
  });
  const std::string out = dir.File("out.tif");
  const RunResult run = RunDriver(RunSplit, {"/SR", "1", in, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountHaving(run, "too large to look for offsets in"), 1u)
      << AllMessages(run);
  const OwnedGraph graph = OwnedByFirstPage(out);
  ASSERT_EQ(graph.directories.size(), 1u);
  ASSERT_EQ(graph.directories[0].entries.size(), 1u);
  EXPECT_EQ(graph.directories[0].entries[0].count, kNote);
}

// An old-style JPEG stream a sub-image names goes into the output with it,
// and so counts toward the choice of BigTIFF.
TEST(HostileGraph, JpegStreamOfASubImageCountsInTheBound) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  constexpr uint64_t kStream = uint64_t{3} << 30;
  WritePage(in, [](TiffBuilder& b, int page) {
    const int sub_image = b.Directory();
    b.Image(sub_image, 2, 2, 1);
    b.Numbers(sub_image, TIFFTAG_JPEGIFOFFSET, TIFF_LONG, {8});
    b.Numbers(sub_image, TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, {kStream});
    b.Pointers(page, TIFFTAG_SUBIFD, TIFF_IFD, {sub_image});
  });
  TiffPtr reader = OpenForReading(in);
  ASSERT_TRUE(reader);
  EXPECT_GE(PageBytesBound(reader.get()), kStream);
}

}  // namespace
