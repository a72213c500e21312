// Classic or BigTIFF: judged from what the pages going into an output
// store, not from the size of the input file.
#include "bigtiff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "combine.h"
#include "fixtures.h"
#include "pagebound.h"
#include "pagewalk.h"
#include "rawdirectory.h"
#include "split.h"
#include "tiffbuilder.h"

namespace {

constexpr off_t kSparseSize = off_t{5} << 30;

// A small page in a file made 5 GiB long by a hole after it, which takes
// no room on disk.
bool WriteSparseInput(const std::string& path) {
  WriteTiff(path, NumberedPages(2, 50));
  return truncate(path.c_str(), kSparseSize) == 0;
}

bool IsBigTiff(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  return tiff && TIFFIsBigTIFF(tiff.get());
}

TEST(BigTiffTest, SmallPagesOfALargeInputGiveClassicOutputs) {
  TempDir dir;
  const std::string in = dir.File("large.tif");
  if (!WriteSparseInput(in)) GTEST_SKIP() << "no sparse files here";
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "/RAW" : "default");
    const auto run = [raw](auto driver, std::vector<std::string> args) {
      if (raw) args.insert(args.begin(), "/RAW");
      return RunDriver(driver, args).status;
    };
    ASSERT_EQ(run(RunCombine, {in, in, dir.File("joined.tif")}), 0);
    ASSERT_EQ(run(RunSplit, {"/C", "1", in, dir.File("part.tif")}), 0);
    ASSERT_EQ(run(RunSplit, {"/SR", "2 1", in, dir.File("list.tif")}), 0);
    for (const char* name :
         {"joined.tif", "part1.tif", "part2.tif", "list.tif"}) {
      EXPECT_FALSE(IsBigTiff(dir.File(name))) << name;
    }
    EXPECT_EQ(PageSeeds(dir.File("joined.tif")),
              (std::vector<int>{50, 51, 50, 51}));
  }
}

// The bound follows the stored byte counts, whatever the file's size: a
// page whose strips claim most of a large file is bound to need BigTIFF.
// The walk that measures the pages leaves the reader on its page.
TEST(BigTiffTest, BoundFollowsTheStoredByteCounts) {
  TempDir dir;
  const std::string in = dir.File("large.tif");
  if (!WriteSparseInput(in)) GTEST_SKIP() << "no sparse files here";
  TiffPtr small = OpenForReading(in);
  ASSERT_TRUE(small);
  PageWalk walk(small.get());
  for (int page = 0; page < 2; ++page) {
    const std::optional<WalkedPage> walked = walk.Next();
    ASSERT_TRUE(walked);
    EXPECT_GE(walked->bound, 128u);  // a page of 16 by 8 bytes
    EXPECT_LT(walked->bound, uint64_t{64} << 10);
  }
  EXPECT_FALSE(walk.Next());
  EXPECT_TRUE(walk.whole());
  EXPECT_EQ(TIFFCurrentDirectory(small.get()), 0);

  // StripByteCounts is a single LONG in the first directory's entry.
  PageSpec page;
  WriteTiff(dir.File("claims.tif"), {page});
  std::string bytes = ReadWholeFile(dir.File("claims.tif"));
  const auto u16 = [&](size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                 << 8;
  };
  const size_t ifd = u16(4) | static_cast<size_t>(u16(6)) << 16;
  for (int i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
    if (u16(entry) != TIFFTAG_STRIPBYTECOUNTS) continue;
    ASSERT_EQ(u16(entry + 2), TIFF_LONG);
    bytes.replace(entry + 8, 4, "\xff\xff\xff\xff");
  }
  WriteWholeFile(dir.File("claims.tif"), bytes);
  ASSERT_EQ(truncate(dir.File("claims.tif").c_str(), kSparseSize), 0);
  TiffPtr claims = OpenForReading(dir.File("claims.tif"));
  ASSERT_TRUE(claims);
  OutputSizeEstimate estimate;
  estimate.Add(PageBytesBound(claims.get()));
  EXPECT_TRUE(estimate.NeedsBigTiff()) << estimate.total();
}

// A page's sub-images go into the output with it, so their blocks count
// toward its bound as the page's own do.
TEST(BigTiffTest, BoundCountsTheSubImages) {
  TempDir dir;
  const std::string in = dir.File("pyramid.tif");
  {
    TiffPtr tiff(TIFFOpen(in.c_str(), "w"));
    ASSERT_TRUE(tiff);
    WritePage(tiff.get(), PageSpec{});
    const uint64_t placeholder = 0;
    TIFFSetField(tiff.get(), TIFFTAG_SUBIFD, 1, &placeholder);
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
    WritePage(tiff.get(), PageSpec{});
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
  {
    // The sub-image's single strip claims 4 GiB.
    TiffPtr tiff(TIFFOpen(in.c_str(), "r+"));
    ASSERT_TRUE(tiff);
    const RawFile file(tiff.get());
    const auto page = file.ReadDirectory(*file.FirstDirectory());
    ASSERT_TRUE(page);
    std::optional<uint64_t> sub_image;
    for (const RawEntry& entry : page->entries)
      if (entry.tag == TIFFTAG_SUBIFD) sub_image = file.ReadOffset(entry, 0);
    ASSERT_TRUE(sub_image);
    const auto image = file.ReadDirectory(*sub_image);
    ASSERT_TRUE(image);
    bool patched = false;
    for (const RawEntry& entry : image->entries)
      if (entry.tag == TIFFTAG_STRIPBYTECOUNTS && entry.type == TIFF_LONG)
        patched = file.WriteWords(entry.value_at, {0xffffffffu});
    ASSERT_TRUE(patched);
  }
  if (truncate(in.c_str(), kSparseSize) != 0) GTEST_SKIP() << "no sparse files";
  TiffPtr reader = OpenForReading(in);
  ASSERT_TRUE(reader);
  OutputSizeEstimate estimate;
  estimate.Add(PageBytesBound(reader.get()));
  EXPECT_TRUE(estimate.NeedsBigTiff()) << estimate.total();
  EXPECT_EQ(TIFFCurrentDirectory(reader.get()), 0);
}

// Pages of 64 by 64 gray bytes whose directories all point at one strip:
// a small file whose outputs can be many times its size.
std::string WriteSharedStrip(const TempDir& dir, int pages) {
  TiffBuilder builder(false, false);
  std::vector<int> chain;
  for (int page = 0; page < pages; ++page) {
    chain.push_back(builder.Directory());
    if (page == 0) {
      builder.Image(chain[0], 64, 64, 1);
    } else {
      builder.SharedImage(chain.back(), chain[0]);
    }
  }
  const std::string path = dir.File("shared.tif");
  builder.Write(path, chain);
  return path;
}

// Every output's pages are measured, however small the input: a page that
// shares its strip with others gets a copy of it in the output, so the
// strip counts once for each page. The 5-page input is 5 pages' worth of
// directories and one strip of 4 KiB; with BigTIFF chosen from 16 KiB, an
// output of its five pages must be BigTIFF, and one of two must not.
TEST(BigTiffTest, SharedStripsCountForEveryPage) {
  constexpr uint64_t kBigFrom = 16 << 10;
  TempDir dir;
  const std::string shared = WriteSharedStrip(dir, 5);
  ASSERT_LT(ReadWholeFile(shared).size(), kBigFrom);
  struct Case {
    std::string what;
    int (*driver)(const std::vector<std::string>&, const Console&);
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    bool big;
    std::vector<int> seeds;  // of the first output
  };
  const std::vector<Case> cases = {
      {"join",
       RunCombine,
       {shared, shared, dir.File("joined.tif")},
       {"joined.tif"},
       true,
       std::vector<int>(10, 1)},
      {"five per file",
       RunSplit,
       {"/C", "5", shared, dir.File("five.tif")},
       {"five1.tif"},
       true,
       std::vector<int>(5, 1)},
      {"two per file",
       RunSplit,
       {"/C", "2", shared, dir.File("two.tif")},
       {"two1.tif", "two2.tif", "two3.tif"},
       false,
       {1, 1}},
      {"list",
       RunSplit,
       {"/SR", "5-1", shared, dir.File("list.tif")},
       {"list.tif"},
       true,
       std::vector<int>(5, 1)},
      {"short list",
       RunSplit,
       {"/SR", "4 2", shared, dir.File("short.tif")},
       {"short.tif"},
       false,
       {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = RunDriver(c.driver, c.args, kBigFrom);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    for (const std::string& name : c.outputs)
      EXPECT_EQ(IsBigTiff(dir.File(name)), c.big) << name;
    EXPECT_EQ(PageSeeds(dir.File(c.outputs.front())), c.seeds);
  }
}

// A classic file has no 8-byte numbers, and libtiff refuses a directory
// with one beyond 32 bits there, which cost the whole output. A page that
// holds one goes into a BigTIFF output with the number as stored; the
// others still go into classic ones.
TEST(BigTiffTest, EightByteNumbersBeyond32BitsMakeTheOutputBig) {
  constexpr uint16_t kWide = 65100;
  constexpr uint16_t kWideSigned = 65101;
  const uint64_t wide = uint64_t{1} << 40;
  const uint64_t negative = static_cast<uint64_t>(-(int64_t{1} << 40));
  TempDir dir;
  TiffBuilder builder(true, false);
  const int plain = builder.Directory();
  builder.Image(plain, 8, 8, 1);
  const int holding = builder.Directory();
  builder.Image(holding, 8, 8, 2);
  builder.Numbers(holding, kWide, TIFF_LONG8, {wide, 7});
  builder.Numbers(holding, kWideSigned, TIFF_SLONG8, {negative});
  const std::string in = dir.File("in.tif");
  builder.Write(in, {plain, holding});
  struct Case {
    std::string what;
    int (*driver)(const std::vector<std::string>&, const Console&);
    std::vector<std::string> args;
    std::string output;
    bool big;
  };
  const std::vector<Case> cases = {
      {"join", RunCombine, {in, in, dir.File("j.tif")}, "j.tif", true},
      {"raw join",
       RunCombine,
       {"/RAW", in, in, dir.File("r.tif")},
       "r.tif",
       true},
      {"first part",
       RunSplit,
       {"/C", "1", in, dir.File("p.tif")},
       "p1.tif",
       false},
      {"second part",
       RunSplit,
       {"/C", "1", in, dir.File("q.tif")},
       "q2.tif",
       true},
      {"list", RunSplit, {"/SR", "2", in, dir.File("l.tif")}, "l.tif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = RunDriver(c.driver, c.args);
    EXPECT_EQ(run.status, 0);
    TiffPtr out = OpenForReading(dir.File(c.output));
    ASSERT_TRUE(out);
    EXPECT_EQ(TIFFIsBigTIFF(out.get()) != 0, c.big);
    if (!c.big) continue;
    // The page that holds them: the last of the file.
    ASSERT_TRUE(TIFFSetDirectory(
        out.get(),
        static_cast<tdir_t>(TIFFNumberOfDirectories(out.get()) - 1)));
    const RawFile file(out.get());
    const std::optional<RawDirectory> page =
        file.ReadDirectory(TIFFCurrentDirOffset(out.get()));
    ASSERT_TRUE(page);
    std::vector<std::vector<uint64_t>> found;
    for (RawEntry entry : page->entries) {
      if (entry.tag != kWide && entry.tag != kWideSigned) continue;
      EXPECT_EQ(entry.type, entry.tag == kWide ? TIFF_LONG8 : TIFF_SLONG8);
      entry.type = TIFF_LONG8;
      found.push_back(
          file.ReadNumbers(entry, 8).value_or(std::vector<uint64_t>{}));
    }
    EXPECT_EQ(found,
              (std::vector<std::vector<uint64_t>>{{wide, 7}, {negative}}));
  }
  // The same in a directory the page owns.
  TiffBuilder owning(true, false);
  const int page = owning.Directory();
  owning.Image(page, 8, 8, 3);
  const int exif = owning.Directory();
  owning.Numbers(exif, kWide, TIFF_LONG8, {wide});
  owning.Pointers(page, TIFFTAG_EXIFIFD, TIFF_IFD8, {exif});
  const std::string owner = dir.File("owner.tif");
  owning.Write(owner, {page});
  const RunResult run =
      RunDriver(RunCombine, {owner, owner, dir.File("owned.tif")});
  EXPECT_EQ(run.status, 0);
  TiffPtr out = OpenForReading(dir.File("owned.tif"));
  ASSERT_TRUE(out);
  EXPECT_TRUE(TIFFIsBigTIFF(out.get()));
}

}  // namespace
