// Page numbers: a page that carries one gets its place in the output it
// lands in, not the one it had in its input.
#include <gtest/gtest.h>

#include "combine.h"
#include "fixtures.h"
#include "split.h"

namespace {

using Numbers = std::vector<std::string>;

// Pages with old numbers, as a fax server would have left them; -1 gives a
// page without one.
void WriteNumberedPages(const std::string& path, const std::vector<int>& old,
                        uint8_t first_seed) {
  std::vector<PageSpec> pages =
      NumberedPages(static_cast<int>(old.size()), first_seed);
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i] < 0) continue;
    const int number = old[i];
    pages[i].more_fields = [number](TIFF* tiff) {
      TIFFSetField(tiff, TIFFTAG_PAGENUMBER, number, 99);
    };
  }
  WriteTiff(path, pages);
}

// "number/total" of each page, "-" where a page has none.
Numbers PageNumbers(const std::string& path) {
  Numbers numbers;
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {"cannot open"};
  do {
    uint16_t number = 0;
    uint16_t total = 0;
    numbers.push_back(
        TIFFGetField(tiff.get(), TIFFTAG_PAGENUMBER, &number, &total)
            ? std::to_string(number) + "/" + std::to_string(total)
            : "-");
  } while (TIFFReadDirectory(tiff.get()));
  return numbers;
}

std::vector<std::string> WithMode(bool raw, std::vector<std::string> args) {
  if (raw) args.insert(args.begin(), "/RAW");
  return args;
}

TEST(PageNumberTest, JoinedPagesAreNumberedInTheOutput) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "/RAW" : "default");
    TempDir dir;
    const std::string a = dir.File("a.tif");
    const std::string b = dir.File("b.tif");
    const std::string out = dir.File("out.tif");
    WriteNumberedPages(a, {7, 8}, 10);
    WriteNumberedPages(b, {0, -1}, 20);
    ASSERT_EQ(RunDriver(RunCombine, WithMode(raw, {a, b, out})).status, 0);
    EXPECT_EQ(PageNumbers(out), (Numbers{"0/4", "1/4", "2/4", "-"}));
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20, 21}));
  }
}

TEST(PageNumberTest, SplitPagesAreNumberedInTheirOwnFile) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "/RAW" : "default");
    TempDir dir;
    const std::string in = dir.File("fax.tif");
    WriteNumberedPages(in, {4, 5, 6, 7, 8}, 1);
    ASSERT_EQ(
        RunDriver(RunSplit, WithMode(raw, {"/C", "2", in, dir.File("p.tif")}))
            .status,
        0);
    EXPECT_EQ(PageNumbers(dir.File("p1.tif")), (Numbers{"0/2", "1/2"}));
    EXPECT_EQ(PageNumbers(dir.File("p2.tif")), (Numbers{"0/2", "1/2"}));
    EXPECT_EQ(PageNumbers(dir.File("p3.tif")), (Numbers{"0/1"}));
    const std::string list = dir.File("list.tif");
    ASSERT_EQ(
        RunDriver(RunSplit, WithMode(raw, {"/SR", "5 1 5", in, list})).status,
        0);
    EXPECT_EQ(PageNumbers(list), (Numbers{"0/3", "1/3", "2/3"}));
  }
}

// A page left out takes no number, and the other pages count without it,
// those before it too. (With /RAW this page is not decoded, so it is
// copied, not left out.)
TEST(PageNumberTest, PageLeftOutIsNotCounted) {
  TempDir dir;
  const std::string in = dir.File("fax.tif");
  WriteNumberedPages(in, {1, 2, 3}, 1);
  // The first page claims far more than its data could hold.
  PatchShortEntry(in, TIFFTAG_IMAGEWIDTH, 65535);
  PatchShortEntry(in, TIFFTAG_IMAGELENGTH, 65535);
  PatchShortEntry(in, TIFFTAG_ROWSPERSTRIP, 65535);
  for (const char* pages : {"1 2 3", "2 3 1"}) {
    SCOPED_TRACE(pages);
    const std::string list = dir.File("list.tif");
    const RunResult run = RunDriver(RunSplit, {"/SR", pages, in, list});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(PageNumbers(list), (Numbers{"0/2", "1/2"}));
    EXPECT_EQ(PageSeeds(list), (std::vector<int>{2, 3}));
  }
}

// Makes the directory of `page` (from 1) of a little-endian classic TIFF
// unreadable while its chain stays whole: its ImageLength entry gets a tag
// no reader knows, so the page is counted but cannot be read.
void SpoilDirectory(const std::string& path, int page) {
  uint64_t offset = 0;
  {
    TiffPtr tiff = OpenForReading(path);
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page - 1)));
    offset = TIFFCurrentDirOffset(tiff.get());
  }
  std::string bytes = ReadWholeFile(path);
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  const size_t entries = byte(offset) | byte(offset + 1) << 8;
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = offset + 2 + 12 * i;
    if ((byte(at) | byte(at + 1) << 8) == TIFFTAG_IMAGELENGTH) {
      bytes[at] = '\xf0';
      bytes[at + 1] = '\xfd';
    }
  }
  WriteWholeFile(path, bytes);
}

// A run that stops early keeps the pages before the stop; their totals
// count the pages their output kept, not the pages it was to get.
TEST(PageNumberTest, TotalsCountThePagesKeptWhenARunStops) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string spoiled = dir.File("spoiled.tif");
  const std::string not_tiff = dir.File("notatiff.txt");
  const std::string list = dir.File("list.txt");
  const std::string out = dir.File("out.tif");
  WriteNumberedPages(in, {1, 2, 3}, 1);
  WriteNumberedPages(spoiled, {1, 2, 3, 4, 5}, 10);
  SpoilDirectory(spoiled, 3);
  WriteWholeFile(not_tiff, "not a TIFF file");
  WriteWholeFile(list, in + "\n" + not_tiff + "\n" + in + "\n");
  struct Case {
    const char* what;
    int (*driver)(const std::vector<std::string>&, const Console&);
    std::vector<std::string> args;
    std::string output;
    Numbers numbers;
  };
  const std::vector<Case> cases = {
      {"join stopped by an input that is no TIFF",
       RunCombine,
       {"/L", list, out},
       out,
       {"0/3", "1/3", "2/3"}},
      {"join stopped by a page that cannot be read",
       RunCombine,
       {spoiled, in, out},
       out,
       {"0/2", "1/2"}},
      {"split stopped by a page that cannot be read",
       RunSplit,
       {"/C", "5", spoiled, dir.File("part.tif")},
       dir.File("part1.tif"),
       {"0/2", "1/2"}},
  };
  for (const bool raw : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (raw ? ", /RAW" : ""));
      EXPECT_EQ(RunDriver(c.driver, WithMode(raw, c.args)).status, 1);
      EXPECT_EQ(PageNumbers(c.output), c.numbers);
    }
  }
}

}  // namespace
