// The pieces of foliosnip that decide before any file is touched: the
// command line, the output names and the choice of BigTIFF.
#include <gtest/gtest.h>

#include <cstdint>

#include "arguments.h"
#include "bigtiff.h"
#include "listmode.h"
#include "outputnames.h"

namespace {

TEST(ScanArguments, OptionsAndFileNamesInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> page_list;
    std::string separator;
    int32_t pages_per_file;
    std::vector<std::string> ignored = {};
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, "", 1},
      {{"scan.tif"}, "scan.tif", {}, {}, "", 1},
      // options before, between and after the file names
      {{"/C", "3", "scan.tif", "part.tif"}, "scan.tif", "part.tif", {}, "", 3},
      {{"scan.tif", "/C", "3", "part.tif"}, "scan.tif", "part.tif", {}, "", 3},
      {{"scan.tif", "part.tif", "/C", "3"}, "scan.tif", "part.tif", {}, "", 3},
      // an empty page list is a page list
      {{"/SR", "", "a", "b"}, "a", "b", "", "", 1},
      // any letter case
      {{"/sR", "1-end", "/d", "_", "/c", "2", "a", "b"},
       "a",
       "b",
       "1-end",
       "_",
       2},
      {{"/Sr", "2", "/D", "-", "a", "b"}, "a", "b", "2", "-", 1},
      // an option as the last argument is a file name
      {{"scan.tif", "/C"}, "scan.tif", "/C", {}, "", 1},
      {{"scan.tif", "part.tif", "/C"},
       "scan.tif",
       "part.tif",
       {},
       "",
       1,
       {"/C"}},
      // an option's value may look like an option
      {{"/C", "/D", "scan.tif", "part.tif"}, "scan.tif", "part.tif", {}, "", 1},
      {{"/SR", "/C", "a", "b"}, "a", "b", "/C", "", 1},
      // a later option replaces an earlier one
      {{"/C", "3", "a", "b", "/C", "5"}, "a", "b", {}, "", 5},
      {{"/C", "3", "a", "b", "/C", "x"}, "a", "b", {}, "", 1},
      {{"/D", "_", "/D", "", "a", "b"}, "a", "b", {}, "", 1},
      // further file names are ignored; an empty argument is a name
      {{"a", "b", "c", "/C", "2", "d"}, "a", "b", {}, "", 2, {"c", "d"}},
      {{"", "b"}, "", "b", {}, "", 1},
      // near misses are file names
      {{"/S", "/CC", "x"}, "/S", "/CC", {}, "", 1, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const SplitArguments got = ScanArguments(c.args);
    EXPECT_EQ(got.input, c.input);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.page_list, c.page_list);
    EXPECT_EQ(got.separator, c.separator);
    EXPECT_EQ(got.pages_per_file, c.pages_per_file);
    EXPECT_EQ(got.ignored, c.ignored);
  }
  // The note that comes with "/C" is that of the value that counts.
  EXPECT_EQ(ScanArguments({"/C", "x", "a", "b", "/C", "3"}).pages_per_file_note,
            "");
  EXPECT_EQ(ScanArguments({"/C", "3", "a", "b", "/C", "0"}).pages_per_file_note,
            "/C value \"0\" is below 1; 1 is used");
}

TEST(PagesPerFile, ReadsLikePercentDAndTellsWhatWasNotTakenAsWritten) {
  struct Case {
    std::string text;
    int32_t pages;
    std::string note;
  };
  const std::string no_number = " is not a number; 1 is used";
  const std::string below_one = " is below 1; 1 is used";
  const std::vector<Case> cases = {
      {"3", 3, ""},
      {" \t7", 7, ""},
      {"7 ", 7, ""},
      {"+4", 4, ""},
      {"007", 7, ""},
      {"2147483647", 2147483647, ""},
      // Past the range: every page into one file, which is what it asks.
      {"2147483648", 2147483647, ""},
      {"99999999999999999999999", 2147483647, ""},
      {"3x", 3, "/C value \"3x\" is read as 3"},
      {"2.5", 2, "/C value \"2.5\" is read as 2"},
      {"99999999999999999999x", 2147483647,
       "/C value \"99999999999999999999x\" is read as 2147483647"},
      {"x", 1, "/C value \"x\"" + no_number},
      {"", 1, "/C value \"\"" + no_number},
      {"- 4", 1, "/C value \"- 4\"" + no_number},
      {"+", 1, "/C value \"+\"" + no_number},
      {"0", 1, "/C value \"0\"" + below_one},
      {"-0", 1, "/C value \"-0\"" + below_one},
      {"-2", 1, "/C value \"-2\"" + below_one},
      {"-1x", 1, "/C value \"-1x\"" + below_one},
      {"-2147483648", 1, "/C value \"-2147483648\"" + below_one},
      {"-99999999999999999999", 1,
       "/C value \"-99999999999999999999\"" + below_one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PagesPerFileValue value = PagesPerFile(c.text);
    EXPECT_EQ(value.pages, c.pages);
    EXPECT_EQ(value.note, c.note);
  }
}

TEST(OutputNames, ExtensionFromTheLastDotOfTheFileName) {
  struct Case {
    std::string output;
    std::string separator;
    std::string page_list_name;
    std::string first_chunk_name;
  };
  const std::vector<Case> cases = {
      {"part.tif", "", "part.tif", "part1.tif"},
      {"part", "", "part.tif", "part1.tif"},
      {"part.", "", "part.", "part1."},
      {"part.tiff", "", "part.tiff", "part1.tiff"},
      {"scan.old.tif", "", "scan.old.tif", "scan.old1.tif"},
      // A '.' in a folder name is no extension.
      {"scans.old/part", "", "scans.old/part.tif", "scans.old/part1.tif"},
      {"sub/scans.2024/page", "", "sub/scans.2024/page.tif",
       "sub/scans.2024/page1.tif"},
      {"./page", "", "./page.tif", "./page1.tif"},
      {"../page", "_", "../page.tif", "../page_1.tif"},
      {"a.b/c.d/part.tiff", "", "a.b/c.d/part.tiff", "a.b/c.d/part1.tiff"},
      {"out/.tif", "", "out/.tif", "out/1.tif"},
      {"out.d/", "", "out.d/.tif", "out.d/1.tif"},
      // Folders without a '.', and names without a '/', as they always were.
      {"out/part.tif", "", "out/part.tif", "out/part1.tif"},
      {"out/part", "", "out/part.tif", "out/part1.tif"},
      {"C:\\scans.old\\part", "", "C:\\scans.old\\part",
       "C:\\scans1.old\\part"},
      {"part.tif", "_", "part.tif", "part_1.tif"},
      {".tif", "", ".tif", "1.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const NameParts parts = SplitOutputName(c.output);
    EXPECT_EQ(PageListName(parts), c.page_list_name);
    EXPECT_EQ(ChunkName(parts, c.separator, 1), c.first_chunk_name);
  }
  EXPECT_EQ(ChunkName(SplitOutputName("part.tif"), "-", 2147483648),
            "part-2147483648.tif");
}

// A listed page counts its bound as often as the list names it: an output
// can be many times its input. Pages the input lacks are never written,
// so they count nothing.
TEST(OutputSize, ListedPagesCountAsOftenAsListed) {
  PageIndex index;
  index.offsets = {8, 1000, 2000};
  index.bounds = {1000, 10, UINT64_MAX / 2};
  struct Case {
    std::vector<int32_t> pages;
    uint64_t big_tiff_from;
    bool big;
  };
  const std::vector<Case> cases = {
      {{1, 1}, 3000, false},
      {{1, 1, 1}, 3000, true},
      {{1, 2, 1, 2, 1}, 3020, true},
      {{1, 2, 1, 2, 1}, 3021, false},
      {{0, 4, 9, 9, -1, 2}, 11, false},
      {{0, 4, 9, 9, -1, 2}, 10, true},
      // a sum past 64 bits must not wrap round to something small
      {{3, 3, 3, 2}, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pages));
    EXPECT_EQ(ListedPagesNeedBigTiff(index, c.pages, c.big_tiff_from), c.big);
  }
}

TEST(OutputSize, PagesAddUpWithoutWrappingRound) {
  const uint64_t limit = kClassicLimit - kClassicHeadroom;
  OutputSizeEstimate estimate;
  estimate.Add(limit / 2);
  EXPECT_FALSE(estimate.NeedsBigTiff());
  estimate.Add(limit / 2 + 1);
  EXPECT_TRUE(estimate.NeedsBigTiff());
  estimate.Add(UINT64_MAX);
  EXPECT_TRUE(estimate.NeedsBigTiff());
}

}  // namespace
