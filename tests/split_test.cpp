// foliosnip end to end: through its driver, and through the built program
// for what only the process shows (the caption on stderr, the exit status).
#include "split.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fixtures.h"
#include "messagetext.h"
#include "tifffile.h"

namespace {

// The text printed after each page's prefix while it is copied. Every input these tests write has
// one strip per page, so Progress and the single-page test expect it exactly once per page.
const char kStrip[] = "Strip read: 128, Strip wrote: 128\n";

// Runs the split driver inside the test process through RunDriver, so the status, the messages and
// the progress come back as a RunResult. Only the tests near the end start the built program, for
// what only a process shows.
RunResult Split(const std::vector<std::string>& args) {
  return RunDriver(RunSplit, args);
}

// The seeds of a file's pages, having made sure that its chain holds them
// and nothing else: an empty page at its end, which readers stop at, shows
// in the directory count and as an error while walking the chain.
std::vector<int> CheckedSeeds(const std::string& path) {
  // If the open fails, the failure is recorded and no seeds are returned, so the caller's
  // comparison with the expected seeds fails too.
  TiffFile file = TiffFile::Open(path, "r");
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  // The count is taken before the walk. An empty directory at the end of the chain then gives a
  // count one higher than the seeds PageSeeds returns, because PageSeeds stops at that page.
  const tdir_t directories = TIFFNumberOfDirectories(file.get());
  // The loop body is empty because only the walk itself matters: it reaches the end of the chain,
  // and any bad link along the way sets the file's error flag, which is checked next.
  while (TIFFReadDirectory(file.get())) {
  }
  EXPECT_FALSE(file.HadError()) << path;
  const std::vector<int> seeds = PageSeeds(path);
  // For example, three real pages followed by an empty directory give a count of 4 and 3 seeds,
  // and this check fails.
  EXPECT_EQ(directories, seeds.size()) << path;
  return seeds;
}

// The progress one would see for these prefixes, one strip per page.
std::string Progress(const std::vector<std::string>& prefixes) {
  // Each prefix is followed by kStrip. In chunk mode a prefix reads "file:position: ", so "1:2: "
  // is the second page of the first file. In list mode it reads "page: ". For example, {"1:1: ",
  // "1:2: "} gives two strip lines.
  std::string text;
  for (const std::string& prefix : prefixes) text += prefix + kStrip;
  return text;
}

// Each test gets a fresh TempDir. Input and Out both form paths inside it, so a test's input and
// its outputs share one folder, and the folder goes when the fixture is destroyed.
class SplitTest : public ::testing::Test {
 protected:
  // Writes an input of `count` pages with seeds 1, 2, 3, ...
  std::string Input(int count, const std::string& name = "scan.tif") {
    // Writing replaces any earlier file of the same name, so calling Input again in a loop gives a
    // new input each time.
    const std::string path = dir.File(name);
    WriteTiff(path, NumberedPages(count));
    return path;
  }
  // Only forms the path; it creates nothing on disk.
  std::string Out(const std::string& name) const { return dir.File(name); }

  TempDir dir;
};

TEST_F(SplitTest, ChunksOfThreeWhereverTheOptionStands) {
  struct Case {
    int pages;
    std::vector<std::vector<int>> files;
    std::vector<std::string> prefixes;
  };
  // Seven pages split into files of 3, 3 and 1. Six pages give exactly two full files and no empty
  // third.
  const std::vector<Case> cases = {
      {7,
       {{1, 2, 3}, {4, 5, 6}, {7}},
       {"1:1: ", "1:2: ", "1:3: ", "2:1: ", "2:2: ", "2:3: ", "3:1: "}},
      {6,
       {{1, 2, 3}, {4, 5, 6}},
       {"1:1: ", "1:2: ", "1:3: ", "2:1: ", "2:2: ", "2:3: "}},
  };
  for (const Case& c : cases) {
    const std::string in = Input(c.pages);
    const std::string out = Out("part.tif");
    // The same split is run with /C before, between and after the two file names, and once in
    // lower case as /c. Every order must give the same files.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"/C", "3", in, out},
                                               {in, "/c", "3", out},
                                               {in, out, "/C", "3"}}) {
      SCOPED_TRACE(testing::PrintToString(c.pages) + " pages, " +
                   testing::PrintToString(args));
      const RunResult run = Split(args);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.messages.empty());
      EXPECT_EQ(run.progress, Progress(c.prefixes));
      for (size_t f = 0; f < c.files.size(); ++f)
        EXPECT_EQ(CheckedSeeds(Out("part" + std::to_string(f + 1) + ".tif")),
                  c.files[f]);
      // The file after the last expected one must not exist. This proves the number of files is
      // the page count divided by 3, rounded up.
      EXPECT_FALSE(FileExists(
          Out("part" + std::to_string(c.files.size() + 1) + ".tif")));
      // The outputs are removed after each run. Otherwise part3.tif from the seven-page case would
      // still exist when the six-page case checks that no third file was written.
      for (size_t f = 0; f < c.files.size(); ++f)
        unlink(Out("part" + std::to_string(f + 1) + ".tif").c_str());
    }
  }
}

// "/RAW" copies compressed strips unchanged: the same files, pages and
// progress, and no file left behind but the outputs.
TEST_F(SplitTest, RawOptionGivesTheSameOutput) {
  const std::string in = Input(3);
  const RunResult plain = Split({"/C", "2", in, Out("plain.tif")});
  // /raw is given in lower case here, and after the file names in the next run, to show the option
  // is read in any case and in any position.
  const RunResult raw = Split({"/raw", "/C", "2", in, Out("raw.tif")});
  const RunResult listed = Split({"/SR", "3 1", in, Out("list.tif"), "/RAW"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(listed.status, 0);
  // Only the progress is compared with the plain run. The page contents are checked through the
  // seeds below.
  EXPECT_EQ(raw.progress, plain.progress);
  EXPECT_EQ(CheckedSeeds(Out("raw1.tif")), (std::vector<int>{1, 2}));
  EXPECT_EQ(CheckedSeeds(Out("raw2.tif")), std::vector<int>{3});
  EXPECT_EQ(CheckedSeeds(Out("list.tif")), (std::vector<int>{3, 1}));
  // The folder listing must hold only the input and the outputs. The plain and raw runs leave only
  // numbered chunks, and list.tif appears unnumbered because page-list mode writes the output name
  // itself.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"list.tif", "plain1.tif", "plain2.tif",
                                      "raw1.tif", "raw2.tif", "scan.tif"}));
}

// Values not taken as they read are told, and the run goes on as before.
TEST_F(SplitTest, PagesPerFileValues) {
  // file_sizes gives how many pages each numbered file holds, in order. The seeds run on from one
  // file into the next.
  struct Case {
    std::string value;
    std::vector<size_t> file_sizes;
    std::string message;
  };
  // On five pages, "3" gives files of 3 and 2 pages. Any value of 5 or more puts all five pages in
  // one file. A value too large for 32 bits is taken as the largest value, without a note, as
  // PagesPerFile does.
  const std::vector<Case> cases = {
      {"3", {3, 2}, ""},
      {"3x", {3, 2}, "/C value \"3x\" is read as 3"},
      {"x", {1, 1, 1, 1, 1}, "/C value \"x\" is not a number; 1 is used"},
      {"", {1, 1, 1, 1, 1}, "/C value \"\" is not a number; 1 is used"},
      {"0", {1, 1, 1, 1, 1}, "/C value \"0\" is below 1; 1 is used"},
      {"-2", {1, 1, 1, 1, 1}, "/C value \"-2\" is below 1; 1 is used"},
      {"5", {5}, ""},
      {"2147483647", {5}, ""},
      {"99999999999999", {5}, ""},
      {"-99999999999999",
       {1, 1, 1, 1, 1},
       "/C value \"-99999999999999\" is below 1; 1 is used"},
  };
  // One five-page input serves every case. Each case writes to its own out_dir, so numbered files
  // left by a case with more files cannot satisfy a later case's checks.
  const std::string in = Input(5);
  for (const Case& c : cases) {
    SCOPED_TRACE("/C " + c.value);
    const TempDir out_dir;
    // /C stands last with its value after it. Even an empty value is taken as the /C value, not as
    // a file name.
    const RunResult run = Split({in, out_dir.File("p.tif"), "/C", c.value});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.messages, c.message.empty()
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{c.message});
    // The expected seeds are numbered across files. For {3, 2}, the first file should hold 1, 2, 3
    // and the second 4, 5.
    int seed = 1;
    for (size_t f = 0; f < c.file_sizes.size(); ++f) {
      std::vector<int> expected(c.file_sizes[f]);
      for (int& s : expected) s = seed++;
      EXPECT_EQ(
          CheckedSeeds(out_dir.File("p" + std::to_string(f + 1) + ".tif")),
          expected);
    }
    EXPECT_FALSE(FileExists(
        out_dir.File("p" + std::to_string(c.file_sizes.size() + 1) + ".tif")));
  }
  // In page-list mode "/C" plays no part, so its value goes untold.
  const RunResult listed = Split({"/C", "x", "/SR", "2", in, Out("two.tif")});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(listed.messages.empty());
}

TEST_F(SplitTest, NamesAreFormedFromTheOutputName) {
  const std::string in = Input(2);
  struct Case {
    std::vector<std::string> options;
    std::string output;
    std::vector<std::string> files;
  };
  // Page-list mode writes the output name as given, so "part." stays "part." and the separator
  // never appears. A '.' in the folder "scans.2024" does not stop ".tif" from being added.
  const std::vector<Case> cases = {
      {{"/D", "_"}, "part.tif", {"part_1.tif", "part_2.tif"}},
      {{}, "part.", {"part1.", "part2."}},
      {{}, "part.tiff", {"part1.tiff", "part2.tiff"}},
      {{}, "scan.old.tif", {"scan.old1.tif", "scan.old2.tif"}},
      {{"/SR", "2 1", "/D", "_"}, "part.", {"part."}},
      {{"/SR", "2 1"}, "part.tiff", {"part.tiff"}},
      // A '.' in a folder name is no extension.
      {{}, "scans.2024/page", {"scans.2024/page1.tif", "scans.2024/page2.tif"}},
      {{"/SR", "1"}, "scans.2024/page", {"scans.2024/page.tif"}},
      {{},
       "scans.2024/./page",
       {"scans.2024/page1.tif", "scans.2024/page2.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const TempDir out_dir;
    // The subfolder is made in advance, because an output in a missing folder cannot be opened, as
    // the failure test further on shows.
    ASSERT_EQ(mkdir(out_dir.File("scans.2024").c_str(), 0755), 0);
    std::vector<std::string> args = c.options;
    args.push_back(in);
    args.push_back(out_dir.File(c.output));
    ASSERT_EQ(Split(args).status, 0);
    // Only the presence of each output is checked, not its pages.
    for (const std::string& file : c.files)
      EXPECT_TRUE(FileExists(out_dir.File(file))) << file;
  }
}

TEST_F(SplitTest, SinglePageInputGivesOneFileAndNoPrefix) {
  const std::string in = Input(1);
  const RunResult run = Split({"/C", "3", in, Out("part.tif")});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.messages.empty());
  // With one page there is no "1:1: " prefix: the progress is just the strip line.
  EXPECT_EQ(run.progress, kStrip);
  EXPECT_EQ(CheckedSeeds(Out("part1.tif")), std::vector<int>{1});
  // Even with one page, chunk mode writes a numbered file, and exactly one of them.
  EXPECT_FALSE(FileExists(Out("part2.tif")));
}

TEST_F(SplitTest, PageListWritesTheListedPagesInOrder) {
  struct Case {
    std::string list;
    std::vector<int> seeds;
  };
  // The cases cover a page named twice, "end" read as the last page so "end-1" counts down, and
  // spaces or tabs around the list.
  const std::vector<Case> cases = {
      {"3 1 3", {3, 1, 3}},       {"end-1", {5, 4, 3, 2, 1}},
      {"1-end", {1, 2, 3, 4, 5}}, {"5", {5}},
      {" 2 4 \t", {2, 4}},
  };
  const std::string in = Input(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const RunResult run = Split({"/SR", c.list, in, Out("part.tif")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.messages.empty());
    std::vector<std::string> prefixes;
    // In list mode the prefix is the page number alone. Seeds equal page numbers, so the seeds can
    // serve as the prefixes.
    for (int page : c.seeds) prefixes.push_back(std::to_string(page) + ": ");
    EXPECT_EQ(run.progress, Progress(prefixes));
    EXPECT_EQ(CheckedSeeds(Out("part.tif")), c.seeds);
    // Page-list mode writes the output name itself and no numbered file.
    EXPECT_FALSE(FileExists(Out("part1.tif")));
  }
}

TEST_F(SplitTest, ListNamingNoPageFallsBackToChunkModeAndSaysSo) {
  const std::string in = Input(3);
  // None of these lists names a page: empty, blank, starting with a word, "End" (only lower-case
  // "end" is read, as the next test shows), or a number beyond 2147483647.
  for (const std::string list :
       {"", "   ", " \t\n", "x 1", "End", "99999999999"}) {
    SCOPED_TRACE(testing::PrintToString(list));
    // A fresh folder per list keeps one run's part1 to part3 from being mistaken for the next
    // run's.
    const TempDir out_dir;
    const RunResult run = Split({"/SR", list, in, out_dir.File("part.tif")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"Page list \"" + list +
                                       "\" names no page; the pages are "
                                       "split one per file"});
    EXPECT_EQ(run.progress, Progress({"1:1: ", "2:1: ", "3:1: "}));
    EXPECT_FALSE(FileExists(out_dir.File("part.tif")));
    for (int f = 1; f <= 3; ++f)
      EXPECT_EQ(CheckedSeeds(out_dir.File("part" + std::to_string(f) + ".tif")),
                std::vector<int>{f});
  }
  // Then "/C" counts, and its value is told if it is not taken as written.
  const RunResult run = Split({"/SR", "x", "/C", "2x", in, Out("part.tif")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{
                "Page list \"x\" names no page; the pages are split 2 per "
                "file",
                "/C value \"2x\" is read as 2"}));
  EXPECT_EQ(CheckedSeeds(Out("part1.tif")), (std::vector<int>{1, 2}));
  EXPECT_EQ(CheckedSeeds(Out("part2.tif")), std::vector<int>{3});
}

// The pages named before the stop are written, as always; the user hears
// where reading stopped and what was taken.
TEST_F(SplitTest, ListReadOnlyInPartSaysWhereItStopped) {
  struct Case {
    std::string list;
    std::vector<int> seeds;
    std::string message;
  };
  // The "pages taken" part shortens runs: on five pages, "end-2" is shown as "5-2" and 1 2 3 5 as
  // "1-3 5", while repeated pages stay as "2 2 2". The stopped-at text is cut to 20 characters ("|
  // " and 18 sevens) followed by "...".
  const std::vector<Case> cases = {
      {"1,2",
       {1},
       "Reading of page list \"1,2\" stopped at \",2\"; pages taken: 1"},
      {"1;2",
       {1},
       "Reading of page list \"1;2\" stopped at \";2\"; pages taken: 1"},
      {"3 - 5",
       {3},
       "Reading of page list \"3 - 5\" stopped at \"- 5\"; pages taken: 3"},
      {"3-",
       {3},
       "Reading of page list \"3-\" stopped at \"-\"; pages taken: 3"},
      {"2 2 2 x 4",
       {2, 2, 2},
       "Reading of page list \"2 2 2 x 4\" stopped at \"x 4\"; pages taken: 2 "
       "2 2"},
      {"end-2 End",
       {5, 4, 3, 2},
       "Reading of page list \"end-2 End\" stopped at \"End\"; pages taken: "
       "5-2"},
      {"1 2 3 5 | " + std::string(30, '7'),
       {1, 2, 3, 5},
       "Reading of page list \"1 2 3 5 | " + std::string(30, '7') +
           "\" stopped at \"| " + std::string(18, '7') +
           "...\"; pages taken: 1-3 5"},
  };
  const std::string in = Input(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const RunResult run = Split({"/SR", c.list, in, Out("part.tif")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    // The pages read before the stop are still written to the named output, and the status stays
    // 0.
    EXPECT_EQ(CheckedSeeds(Out("part.tif")), c.seeds);
    EXPECT_FALSE(FileExists(Out("part1.tif")));
  }
}

TEST_F(SplitTest, PagesOutsideTheInputAreSkippedAndTold) {
  struct Case {
    std::string list;
    std::vector<int> seeds;  // empty: no output file at all
    std::vector<std::string> messages;
  };
  const std::string in = Input(5);
  // Builds the message for one skipped page. Its text names the input path and its page range.
  const auto outside = [&](const std::string& page) {
    return "Page " + page + " is outside input file " + in +
           " (pages 1 to 5); it was skipped";
  };
  // Given last when every listed page was skipped; then no output file exists.
  const std::string none = "None of the listed pages is in input file " + in +
                           "; no output file was written";
  // A run of missing pages gets one message, including the descending run "9-7". "0" is outside at
  // the low end, and 2147483647 at the high end.
  const std::vector<Case> cases = {
      {"0 2 6 4", {2, 4}, {outside("0"), outside("6")}},
      {"4 2147483647", {4}, {outside("2147483647")}},
      {"0", {}, {outside("0"), none}},
      // A run of missing pages is told once.
      {"6-1000000 9-7 3",
       {3},
       {"Pages 6 to 1000000 are outside input file " + in +
            " (pages 1 to 5); they were skipped",
        "Pages 9 to 7 are outside input file " + in +
            " (pages 1 to 5); they were skipped"}},
      {"6 8 0", {}, {outside("6"), outside("8"), outside("0"), none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const RunResult run = Split({"/SR", c.list, in, Out("part.tif")});
    // Status 1 whenever any page is skipped, even when the other pages are written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages, c.messages);
    // With nothing written, there must be neither a file nor any progress.
    if (c.seeds.empty()) {
      EXPECT_FALSE(FileExists(Out("part.tif")));
      EXPECT_EQ(run.progress, "");
    } else {
      EXPECT_EQ(CheckedSeeds(Out("part.tif")), c.seeds);
      // part.tif is removed because a later case checks that no part.tif exists.
      unlink(Out("part.tif").c_str());
    }
  }
}

// Page numbers past 65536 must not wrap round to early pages.
TEST_F(SplitTest, PageNumbersAreNotCutTo16Bits) {
  // 65537 is one past 65536, so a page number cut to 16 bits would become 1. Giving only the last
  // page a width of 3 tells it apart from page 1, whose width is 1.
  constexpr int kPages = 65537;
  std::vector<PageSpec> pages(kPages);
  for (PageSpec& page : pages) page.width = page.height = 1;
  pages.back().width = 3;
  const std::string in = Out("long.tif");
  WriteTiff(in, pages);
  // The list asks for the last page first. A cut page number would make the first output page page
  // 1, with width 1.
  const RunResult run = Split({"/SR", "65537 1", in, Out("last.tif")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CountPages(Out("last.tif")), 2);
  TiffPtr tiff = OpenForReading(Out("last.tif"));
  ASSERT_TRUE(tiff);
  uint32_t width = 0;
  // The file was just opened, so this reads the first directory, which should be input page 65537.
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 3u);
}

TEST_F(SplitTest, FailuresAreToldWithTheirStatus) {
  const std::string in = Input(7);
  const std::string text = Out("notes.txt");
  // Gives an input that exists but is text, for the "text file, not a TIFF file" message.
  WriteWholeFile(text, "not a TIFF file\n");
  const std::string missing = Out("missing.tif");
  const std::string no_folder = Out("no/such/folder/part.tif");
  // 1100 characters for the name alone already exceeds the 1023-character limit, before any number
  // is added.
  const std::string long_name = Out(std::string(1100, 'n') + ".tif");
  // Fits as a name, but not once a separator and a number are added.
  const std::string near_limit =
      Out(std::string(1019 - Out("").size(), 'n') + ".tif");
  ASSERT_EQ(near_limit.size(), 1023u);
  const std::string long_separator(10, '_');
  // A folder named part3.tif makes the third chunk fail to open after part1.tif and part2.tif are
  // written. The last case depends on this.
  ASSERT_EQ(mkdir(Out("part3.tif").c_str(), 0755), 0);
  const std::string fifo = Out("fifo");  // no writer: must not be waited on
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::vector<std::string> files_left;  // besides the inputs
  };
  // Status 2 is for missing file names and 1 for failures after they were given. With /C 3 on
  // seven pages, the last case stops at part3.tif and keeps the two finished files.
  const std::vector<Case> cases = {
      {{}, 2, "Please specify input file to split", {}},
      {{"/C", "3"}, 2, "Please specify input file to split", {}},
      {{in}, 2, "Please specify output file", {}},
      {{in, "/D", "_"}, 2, "Please specify output file", {}},
      {{missing, Out("part.tif")},
       1,
       "Could not open input file " + missing + ": No such file or directory",
       {}},
      {{fifo, Out("part.tif")},
       1,
       "Could not open input file " + fifo +
           ": it is not a file that can be read again from its start (a pipe "
           "or a socket, say), as a TIFF reader must",
       {}},
      {{text, Out("part.tif")},
       1,
       "Could not open input file " + text +
           ": it is a text file, not a TIFF file",
       {}},
      {{in, no_folder},
       1,
       "Could not open output file " + Out("no/such/folder/part1.tif") +
           ": No such file or directory",
       {}},
      {{"/SR", "1", in, no_folder},
       1,
       "Could not open output file " + no_folder +
           ": No such file or directory",
       {}},
      {{in, long_name},
       1,
       "Output file name " + ShortenedName(long_name) +
           " is longer than 1023 characters",
       {}},
      {{"/D", long_separator, in, near_limit},
       1,
       "Output file name " +
           ShortenedName(near_limit.substr(0, near_limit.size() - 4) +
                         long_separator + "1.tif") +
           " is longer than 1023 characters",
       {}},
      {{"/SR", "1-2147483647", in, Out("part.tif")},
       1,
       "The page list names more than 16777216 pages; nothing was written",
       {}},
      {{"/C", "3", in, Out("part.tif")},
       1,
       "Could not open output file " + Out("part3.tif") + ": Is a directory",
       {"part1.tif", "part2.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    const RunResult run = Split(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    // part3.tif is left out of this list because it is the folder made above. Each other name must
    // exist exactly when the case lists it as left behind.
    for (const std::string name :
         {"part.tif", "part1.tif", "part2.tif", "part4.tif"}) {
      const bool left = std::find(c.files_left.begin(), c.files_left.end(),
                                  name) != c.files_left.end();
      EXPECT_EQ(FileExists(Out(name)), left) << name;
    }
    if (!c.files_left.empty()) {
      EXPECT_EQ(CheckedSeeds(Out("part1.tif")), (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(CheckedSeeds(Out("part2.tif")), (std::vector<int>{4, 5, 6}));
    }
    // The left-behind files are removed so that any later case finds them absent.
    for (const std::string& name : c.files_left) unlink(Out(name).c_str());
  }
}

// Creating an output that is the input would empty the input before its
// pages were read.
TEST_F(SplitTest, RefusesAnOutputThatIsTheInput) {
  struct Case {
    std::string input_name;
    std::vector<std::string> options;
    std::string output;                 // as given on the command line
    std::string refused;                // the name the refusal gives
    std::vector<std::string> finished;  // chunk files written before it
  };
  // The cases cover the same path, the path through "./", a symbolic link, a hard link, and
  // "scan", to which list mode adds ".tif". Chunk mode is refused only at the chunk that names the
  // input, after the earlier chunks are written.
  const std::vector<Case> cases = {
      {"scan.tif", {"/SR", "1"}, "scan.tif", "scan.tif", {}},
      {"scan.tif", {"/SR", "1"}, "./scan.tif", "./scan.tif", {}},
      {"scan.tif", {"/SR", "1"}, "link.tif", "link.tif", {}},
      {"scan.tif", {"/SR", "1"}, "hard.tif", "hard.tif", {}},
      {"scan.tif", {"/SR", "1"}, "scan", "scan.tif", {}},
      {"part1.tif", {}, "part.tif", "part1.tif", {}},
      {"part3.tif", {}, "part.tif", "part3.tif", {"part1.tif", "part2.tif"}},
      {"part_2.tif", {"/D", "_"}, "part.tif", "part_2.tif", {"part_1.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " for " + c.input_name);
    const TempDir here;
    const std::string in = here.File(c.input_name);
    WriteTiff(in, NumberedPages(4));
    // The links make the input reachable under other names. The refusal must then depend on the
    // file itself, not on the spelling of its name.
    ASSERT_EQ(symlink(in.c_str(), here.File("link.tif").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), here.File("hard.tif").c_str()), 0);
    // The bytes are kept so the test can show that the input was left exactly as it was.
    const std::string before = ReadWholeFile(in);
    std::vector<std::string> args = c.options;
    args.push_back(in);
    // The output is joined by hand, not through File, so "./" stays as typed and the refusal
    // message shows the name as given.
    args.push_back(here.path() + "/" + c.output);
    const RunResult run = Split(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"Output file " + here.path() + "/" +
                                       c.refused + " is the input file " + in +
                                       "; nothing was written to it"});
    EXPECT_EQ(ReadWholeFile(in), before);
    // Without /C, each finished chunk holds one page, so part1.tif holds page 1 and part2.tif
    // holds page 2.
    for (size_t f = 0; f < c.finished.size(); ++f)
      EXPECT_EQ(CheckedSeeds(here.File(c.finished[f])),
                std::vector<int>{static_cast<int>(f) + 1});
  }
}

// The offset of each page's directory, read through libtiff.
std::vector<uint64_t> DirectoryOffsets(const std::string& path) {
  std::vector<uint64_t> offsets;
  TiffPtr tiff = OpenForReading(path);
  // The do-while records the first directory before stepping on, giving one offset for each
  // directory in the chain.
  do offsets.push_back(TIFFCurrentDirOffset(tiff.get()));
  while (TIFFReadDirectory(tiff.get()));
  return offsets;
}

// Overwrites four bytes of a little-endian classic TIFF.
void Poke32(std::string& bytes, size_t at, uint32_t value) {
  // Stores the lowest byte first, so 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

size_t EntryCount(const std::string& bytes, uint64_t directory) {
  // A classic directory begins with a two-byte entry count, read here with the low byte first.
  return static_cast<uint8_t>(bytes[directory]) |
         static_cast<uint8_t>(bytes[directory + 1]) << 8;
}

// Points the chain after page `page` (from 1) at `target`.
void Relink(const std::string& path, int page, uint32_t target) {
  const uint64_t directory = DirectoryOffsets(path)[page - 1];
  std::string bytes = ReadWholeFile(path);
  // In a classic directory, the count's 2 bytes are followed by 12-byte entries and then the
  // 4-byte offset of the next directory. With 10 entries, that offset starts 122 bytes in.
  Poke32(bytes, directory + 2 + 12 * EntryCount(bytes, directory), target);
  WriteWholeFile(path, bytes);
}

// Points the only strip of page `page` past the end of the file.
void LoseStrip(const std::string& path, int page) {
  const uint64_t directory = DirectoryOffsets(path)[page - 1];
  std::string bytes = ReadWholeFile(path);
  for (size_t e = 0; e < EntryCount(bytes, directory); ++e) {
    // Each entry holds a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value. With a
    // single strip the offset sits in the value field at entry + 8, so overwriting it moves the
    // strip.
    const size_t entry = directory + 2 + 12 * e;
    if (static_cast<uint8_t>(bytes[entry]) == (TIFFTAG_STRIPOFFSETS & 0xff) &&
        static_cast<uint8_t>(bytes[entry + 1]) == (TIFFTAG_STRIPOFFSETS >> 8))
      Poke32(bytes, entry + 8, 0x7ffffff0);
  }
  WriteWholeFile(path, bytes);
}

TEST_F(SplitTest, DamagedInputKeepsWhatCouldBeWrittenAndFails) {
  const std::string in = Out("damaged.tif");
  struct Case {
    std::string what;
    std::function<void()> damage;
    std::vector<std::string> options;
    std::vector<std::vector<int>> files;  // part1.tif, part2.tif, ...
    std::string message;
  };
  const std::string unreadable_3 = "Could not read page 3 of input file " + in +
                                   "; the pages before it were written";
  // Relinking page 2 past the end makes page 3 unreadable: one page per file gives files {1} and
  // {2}, and /C 2 gives {1, 2}. Linking back to the first directory also stops at page 3 rather
  // than going round again.
  const std::vector<Case> cases = {
      {"chain past the end",
       [&] { Relink(in, 2, 0x70000000); },
       {},
       {{1}, {2}},
       unreadable_3},
      {"chain past the end, two per file",
       [&] { Relink(in, 2, 0x70000000); },
       {"/C", "2"},
       {{1, 2}},
       unreadable_3},
      {"chain in a loop",
       [&] { Relink(in, 2, DirectoryOffsets(in)[0]); },
       {"/C", "3"},
       {{1, 2}},
       unreadable_3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir out_dir;
    // Damage is done in place, so each case writes a fresh input before damaging it.
    WriteTiff(in, NumberedPages(3));
    c.damage();
    std::vector<std::string> args = c.options;
    args.push_back(in);
    args.push_back(out_dir.File("part.tif"));
    const RunResult run = Split(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    for (size_t f = 0; f < c.files.size(); ++f)
      EXPECT_EQ(
          PageSeeds(out_dir.File("part" + std::to_string(f + 1) + ".tif")),
          c.files[f]);
    // No file may follow the pages written before the unreadable one.
    EXPECT_FALSE(FileExists(
        out_dir.File("part" + std::to_string(c.files.size() + 1) + ".tif")));
  }
}

// One page that cannot be read whole does not stop the others.
TEST_F(SplitTest, UnreadableStripIsToldAndTheRunGoesOn) {
  const std::string in = Input(3);
  LoseStrip(in, 2);
  const RunResult run = Split({"/C", "2", in, Out("part.tif")});
  // The unreadable strip makes the status 1, yet all three pages are still split.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"Could not read 1 of the 1 strips of page "
                                     "2 of " +
                                     in + "; they were written blank"});
  // The damaged page stays readable, blank where its strip was.
  EXPECT_EQ(CheckedSeeds(Out("part1.tif")), (std::vector<int>{1, 0}));
  EXPECT_EQ(CheckedSeeds(Out("part2.tif")), std::vector<int>{3});
}

TEST_F(SplitTest, PageListOnADamagedChainWritesTheReadablePages) {
  const std::string in = Input(3);
  Relink(in, 2, 0x70000000);
  // The chain now ends after page 2, so "end" is page 2 and "end-1" becomes 2 1.
  const RunResult run = Split({"/SR", "end-1", in, Out("rev.tif")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{
                "The pages of input file " + in +
                " break off after page 2; the page list counts only the "
                "pages up to it"});
  EXPECT_EQ(CheckedSeeds(Out("rev.tif")), (std::vector<int>{2, 1}));
}

// Small outputs are classic whatever the input, and keep the input's byte
// order.
TEST_F(SplitTest, OutputsAreClassicInTheInputsByteOrder) {
  for (const bool big : {false, true}) {
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE(std::string(big ? "BigTIFF" : "classic") +
                   (big_endian ? ", big-endian" : ", little-endian"));
      const TempDir here;
      const std::string in = here.File("scan.tif");
      // Inputs are written in all four forms, classic or BigTIFF and either byte order. Both chunk
      // mode and list mode must give classic outputs in the input's byte order.
      WriteTiff(in, NumberedPages(3), big, big_endian);
      ASSERT_EQ(Split({"/C", "2", in, here.File("part.tif")}).status, 0);
      ASSERT_EQ(Split({"/SR", "3 1", in, here.File("list.tif")}).status, 0);
      for (const char* name : {"part1.tif", "part2.tif", "list.tif"}) {
        TiffPtr tiff = OpenForReading(here.File(name));
        ASSERT_TRUE(tiff) << name;
        EXPECT_FALSE(TIFFIsBigTIFF(tiff.get())) << name;
        EXPECT_EQ(TIFFIsBigEndian(tiff.get()) != 0, big_endian) << name;
      }
      EXPECT_EQ(CheckedSeeds(here.File("list.tif")), (std::vector<int>{3, 1}));
    }
  }
}

// Runs the built program. The arguments form one shell command line, which is why the cases below
// quote lists such as '2 1'.
ProgramRun RunProgram(const TempDir& dir, const std::string& arguments) {
  return RunCommand(dir, FOLIOSNIP_PATH, arguments);
}

TEST_F(SplitTest, ProgramReportsOnStderrWithCaptionAndExitStatus) {
  const std::string in = Input(2);
  struct Case {
    std::string arguments;
    int status;
    std::string out;
    std::string err;
  };
  // Every line on stderr starts with the caption. Notes that change nothing keep status 0. In "/SR
  // in out", /SR takes the input as its list, so the output is missing and the hint comes second.
  // In "-C 2 in out", "-C" becomes the input and "2" the output.
  const std::vector<Case> cases = {
      {"", 2, "", "Folioknit: Please specify input file to split\n"},
      {in, 2, "", "Folioknit: Please specify output file\n"},
      // The page list left out: "/SR" took a file name.
      {"/SR " + in + " " + Out("x.tif"), 2, "",
       "Folioknit: Please specify output file\n"
       "Folioknit: \"" +
           in + "\" was taken as the page list after /SR\n"},
      {"/SR " + in, 2, "",
       "Folioknit: Please specify input file to split\n"
       "Folioknit: \"" +
           in + "\" was taken as the page list after /SR\n"},
      {"/SR 9 " + in + " " + Out("none.tif"), 1, "",
       "Folioknit: Page 9 is outside input file " + in +
           " (pages 1 to 2); it was skipped\n"
           "Folioknit: None of the listed pages is in input file " +
           in + "; no output file was written\n"},
      {"/C 2 " + in + " " + Out("part.tif"), 0, Progress({"1:1: ", "1:2: "}),
       ""},
      {"/SR '2 1' " + in + " " + Out("rev.tif"), 0, Progress({"2: ", "1: "}),
       ""},
      // Taken other than it reads: told, and the status stays.
      {"/SR x " + in + " " + Out("each.tif"), 0, Progress({"1:1: ", "2:1: "}),
       "Folioknit: Page list \"x\" names no page; the pages are split one "
       "per file\n"},
      {"/SR '1;9' " + in + " " + Out("semi.tif"), 0, Progress({"1: "}),
       "Folioknit: Reading of page list \"1;9\" stopped at \";9\"; pages "
       "taken: 1\n"},
      {"/SR '9,1' " + in + " " + Out("gone.tif"), 1, "",
       "Folioknit: Reading of page list \"9,1\" stopped at \",1\"; pages "
       "taken: 9\n"
       "Folioknit: Page 9 is outside input file " +
           in +
           " (pages 1 to 2); it was skipped\n"
           "Folioknit: None of the listed pages is in input file " +
           in + "; no output file was written\n"},
      {in + " " + Out("three.tif") + " /C 3x", 0, Progress({"1:1: ", "1:2: "}),
       "Folioknit: /C value \"3x\" is read as 3\n"},
      {"/C -1 " + in + " " + Out("neg.tif"), 0, Progress({"1:1: ", "2:1: "}),
       "Folioknit: /C value \"-1\" is below 1; 1 is used\n"},
      {"/C abc " + in + " " + Out("abc.tif"), 0, Progress({"1:1: ", "2:1: "}),
       "Folioknit: /C value \"abc\" is not a number; 1 is used\n"},
      // As a shell pattern before the output name gives: read as it is,
      // and told.
      {"/SR 2 " + in + " " + Out("second.tif") + " " + Out("c.tif") + " " +
           Out("first.tif"),
       0, Progress({"2: "}),
       "Folioknit: File names after the output were ignored: " + Out("c.tif") +
           " " + Out("first.tif") + "\n"},
      // Unix-style options that name no file.
      {"-C 2 " + in + " " + Out("dash.tif"), 1, "",
       "Folioknit: \"-C\" was taken as a file name: options are written /C, "
       "/D, /SR and /RAW, and help is --help\n"
       "Folioknit: File names after the output were ignored: " +
           in + " " + Out("dash.tif") +
           "\n"
           "Folioknit: Could not open input file -C: No such file or "
           "directory\n"},
      {"-help", 2, "",
       "Folioknit: \"-help\" was taken as a file name: options are written "
       "/C, /D, /SR and /RAW, and help is --help\n"
       "Folioknit: Please specify output file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = RunProgram(dir, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // Every case used its own output name in dir, so all outputs can be checked once at the end. The
  // ignored names c.tif and first.tif must not have been written.
  EXPECT_EQ(CheckedSeeds(Out("part1.tif")), (std::vector<int>{1, 2}));
  EXPECT_EQ(CheckedSeeds(Out("rev.tif")), (std::vector<int>{2, 1}));
  EXPECT_EQ(CheckedSeeds(Out("each2.tif")), std::vector<int>{2});
  EXPECT_EQ(CheckedSeeds(Out("semi.tif")), std::vector<int>{1});
  EXPECT_FALSE(FileExists(Out("gone.tif")));
  EXPECT_EQ(CheckedSeeds(Out("three1.tif")), (std::vector<int>{1, 2}));
  EXPECT_EQ(CheckedSeeds(Out("neg2.tif")), std::vector<int>{2});
  EXPECT_EQ(CheckedSeeds(Out("second.tif")), std::vector<int>{2});
  EXPECT_FALSE(FileExists(Out("c.tif")));
  EXPECT_FALSE(FileExists(Out("first.tif")));
}

// A file whose name starts with '-' is read as any other.
TEST_F(SplitTest, FileNamedLikeAnOptionIsReadQuietly) {
  const std::string in = Input(2);
  // The input is renamed to "-C" and the program is started inside dir, so "-C" is a relative name
  // that exists.
  ASSERT_EQ(rename(in.c_str(), Out("-C").c_str()), 0);
  const ProgramRun run = RunCommand(
      dir, "cd " + dir.path() + " && " + FOLIOSNIP_PATH, "-C part.tif");
  // Unlike the earlier -C run, where no such file existed, nothing is printed and the split
  // succeeds. With one page per file, part2.tif holds page 2.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(CheckedSeeds(Out("part2.tif")), std::vector<int>{2});
}

}  // namespace
