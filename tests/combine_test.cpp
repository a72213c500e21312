// folioknit's driver: its command line, list files, refusals and failures.
#include "combine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "fixtures.h"
#include "listfile.h"
#include "threads.h"
#include "tiffbuilder.h"

namespace {

const char kUsage[] =
    "Please specify two files or list of files to combine\n"
    "folioknit first_file.tif second_file.tif output.tif\n"
    "folioknit /L file_list output.tif";

RunResult Combine(const std::vector<std::string>& args) {
  return RunDriver(RunCombine, args);
}

class CombineTest : public ::testing::Test {
 protected:
  std::string ListOf(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    const std::string list = dir.File("inputs.txt");
    WriteWholeFile(list, text);
    return list;
  }
  void SetUp() override {
    WriteTiff(a, NumberedPages(2, 10));  // seeds 10, 11
    WriteTiff(b, NumberedPages(1, 20));  // seed 20
  }
  TempDir dir;
  std::string a = dir.File("a.tif");
  std::string b = dir.File("b.tif");
  std::string out = dir.File("out.tif");
};

TEST_F(CombineTest, JoinsTwoFilesPageAfterPage) {
  const RunResult run = Combine({a, b, out});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
  EXPECT_EQ(run.progress,
            "Strip read: 128, Strip wrote: 128\n"
            "Strip read: 128, Strip wrote: 128\n"
            "Strip read: 128, Strip wrote: 128\n");
}

// libtiff would present one large uncompressed strip as many small ones;
// the copy must keep the strip as it is stored.
TEST_F(CombineTest, KeepsALargeSingleStripWhole) {
  PageSpec page;
  page.width = 400;
  page.height = 300;
  WriteTiff(a, {page});
  ASSERT_EQ(Combine({a, b, out}).status, 0);
  TiffPtr tiff(TIFFOpen(out.c_str(), "rc"));  // as stored, not chopped
  ASSERT_TRUE(tiff);
  uint32_t rows = 0;
  ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rows));
  EXPECT_EQ(rows, 300u);
}

// An uncompressed page whose byte counts fall short of its strips reads
// whole, as libtiff reads past the counts; /RAW must not copy the counts'
// bytes alone, which would make a page no reader can decode.
TEST_F(CombineTest, RawModeReadsShortUncompressedStripsWhole) {
  PageSpec page;
  page.rows_per_strip = 4;  // two strips of 64 bytes
  WriteTiff(a, {page});
  std::vector<uint8_t> pixels;
  {
    TiffPtr in = OpenForReading(a);
    ASSERT_TRUE(in);
    pixels = PageBytes(in.get());
  }
  PatchEntryElement(a, TIFFTAG_STRIPBYTECOUNTS, 0, 10);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{a, b, out},
        std::vector<std::string>{"/RAW", a, b, out}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Combine(args).status, 0);
    TiffPtr copy = OpenForReading(out);
    ASSERT_TRUE(copy);
    EXPECT_EQ(PageBytes(copy.get()), pixels);
  }
}

// A tiled page of 8-bit gray whose four tiles of 128 KiB are stored in the
// order 0, 1, 3, 2: tiles 0 and 1 follow one another, the others do not.
void WriteTilesOutOfOrder(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 512);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 512);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 512);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  ASSERT_EQ(TIFFNumberOfTiles(t), 2u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1024);
  for (const uint32_t tile : {0u, 1u, 3u, 2u}) {
    std::string bytes(256 * 512, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 7 + tile * 31) ^ (i >> 9));
    ASSERT_EQ(TIFFWriteRawTile(t, tile, bytes.data(),
                               static_cast<tmsize_t>(bytes.size())),
              static_cast<tmsize_t>(bytes.size()));
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

// /RAW moves the bytes of blocks that follow one another in the input in
// one piece, apart from libtiff, and the rest block by block: the output
// and its progress lines must be those of the default mode, which decodes
// and writes every block.
TEST_F(CombineTest, RawModeMovingRunsWholeWritesWhatTheDefaultWrites) {
  PageSpec strips;  // three uncompressed strips of 100 KiB, in one run
  strips.width = 1024;
  strips.height = 300;
  strips.rows_per_strip = 100;
  WriteTiff(a, {strips});
  const std::string tiles = dir.File("tiles.tif");
  WriteTilesOutOfOrder(tiles);
  const std::string raw = dir.File("raw.tif");
  const RunResult moved = Combine({"/RAW", "/L", ListOf({a, tiles, b}), raw});
  const RunResult decoded = Combine({"/L", ListOf({a, tiles, b}), out});
  EXPECT_EQ(moved.status, 0);
  EXPECT_TRUE(moved.messages.empty());
  EXPECT_EQ(moved.progress, decoded.progress);
  EXPECT_TRUE(ReadWholeFile(raw) == ReadWholeFile(out)) << "outputs differ";
  TiffPtr in = OpenForReading(tiles);
  TiffPtr copy = OpenForReading(raw);
  ASSERT_TRUE(in && copy);
  ASSERT_TRUE(TIFFSetDirectory(copy.get(), 1));
  EXPECT_TRUE(PageBytes(copy.get()) == PageBytes(in.get()));
  EXPECT_EQ(CountPages(raw), 3);
}

// A page of 4000 one-byte strips prints 120 KB of progress lines. Into a
// file they must all arrive, in order; when the file cannot take them (a
// size limit of 50 or 100 KiB, as the shell counts its blocks) the run
// fails and says so, though the output itself fits.
TEST_F(CombineTest, ProgressLinesIntoAFileArriveWholeOrTheRunFails) {
  PageSpec strips;
  strips.width = 1;
  strips.height = 4000;
  strips.rows_per_strip = 1;
  WriteTiff(a, {strips});
  const std::string lines = Combine({a, b, out}).progress;
  ASSERT_GT(lines.size(), 110000u);
  struct Case {
    const char* limit;
    int status;
    std::string out;
    std::string err;
  };
  for (const Case& c :
       {Case{"unlimited", 0, lines, ""},
        Case{"100", 1, "",
             "Folioknit: Could not write the progress lines to standard "
             "output\n"}}) {
    SCOPED_TRACE(c.limit);
    const ProgramRun run = RunCommand(dir,
                                      std::string("ulimit -f ") + c.limit +
                                          "; trap '' XFSZ; " + FOLIOKNIT_PATH,
                                      a + " " + b + " " + out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(run.out == c.out) << "lines differ";
    }
    EXPECT_EQ(PageSeeds(out).size(), 2u);
  }
}

TEST_F(CombineTest, SameInputTwiceGivesItsPagesTwice) {
  EXPECT_EQ(Combine({a, a, out}).status, 0);
  EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 10, 11}));
}

TEST_F(CombineTest, ListFormReadsNamesInOrderInAnyCase) {
  const std::string list = dir.File("list.txt");
  WriteWholeFile(list, b + "\r\n\r\n" + a + "\n\n" + b);
  for (const char* option : {"/L", "/l"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(Combine({option, list, out}).status, 0);
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{20, 10, 11, 20}));
  }
}

// "/L -" reads the list from standard input, once, as a pipe gives it;
// "./-" is a file of that name. Messages call the list by where it came
// from.
TEST_F(CombineTest, ListFromStandardInput) {
  const std::string missing = dir.File("missing.tif");
  const std::string list = dir.File("list.txt");
  const std::string list_text = a + "\n" + b + "\n";
  WriteWholeFile(list, list_text);
  WriteWholeFile(dir.File("-"), b + "\n");
  // More names than are kept in memory: the rest wait in a file.
  std::string many_names;
  std::vector<int> many_seeds;
  for (int i = 0; i < 100; ++i) {
    many_names += a + "\n";
    many_seeds.insert(many_seeds.end(), {10, 11});
  }
  const std::string many_list = dir.File("many.txt");
  WriteWholeFile(many_list, many_names);
  const std::string nul_list = dir.File("nul.txt");
  WriteWholeFile(nul_list, a + "\n" + std::string("b\0\n\0", 4));
  struct Case {
    std::string before;     // the shell's words before the program
    std::string arguments;  // with standard input's redirection
    int status;
    std::string err;
    std::vector<int> seeds;  // empty: no output
  };
  const std::vector<Case> cases = {
      {"cat " + list + " | ", "/L - " + out, 0, "", {10, 11, 20}},
      {"cat " + many_list + " | ", "/l - " + out, 0, "", many_seeds},
      {"cd " + dir.path() + " && ", "/L ./- " + out + " <" + list, 0, "", {20}},
      {"printf '%s\\n\\n%s\\n' " + a + " " + missing + " | ",
       "/L - " + out,
       1,
       "Folioknit: Could not read input file " + missing +
           ": No such file or directory (line 3 of standard input)\n"
           "Folioknit: Output file " +
           out + " was written with the 2 pages before the failure\n",
       {10, 11}},
      {"",
       "/L - " + out + " <" + nul_list,
       1,
       "Folioknit: The list on standard input holds NUL bytes on line 2: is "
       "it UTF-16? Save it as UTF-8\n",
       {}},
      {"",
       "/L - " + out + " </dev/null",
       1,
       "Folioknit: The list on standard input names no input file\n",
       {}},
      {"",
       "/L - " + out + " <" + dir.path(),
       1,
       "Folioknit: Could not open the list on standard input: Is a "
       "directory\n",
       {}},
      {"",
       "/L - " + list + " <" + list,
       1,
       "Folioknit: Output file " + list +
           " is the list on standard input; nothing was written\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + c.arguments);
    unlink(out.c_str());
    const ProgramRun run =
        RunCommand(dir, c.before + FOLIOKNIT_PATH, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(FileExists(out), !c.seeds.empty());
    if (!c.seeds.empty()) {
      EXPECT_EQ(PageSeeds(out), c.seeds);
    }
  }
  EXPECT_EQ(ReadWholeFile(list), list_text);
}

TEST_F(CombineTest, RawOptionMayStandAnywhere) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/RAW", a, b, out}, {a, "/raw", b, out}, {a, b, out, "/Raw"}}) {
    unlink(out.c_str());
    EXPECT_EQ(Combine(args).status, 0);
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
  }
  EXPECT_EQ(Combine({"/RAW", a, out}).status, 2);
}

TEST_F(CombineTest, WrongArgumentCountShowsUsageAndCreatesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {a, out}, {a, b, out, out}, {"/List", a, b, out}}) {
    const RunResult run = Combine(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.messages, std::vector<std::string>{kUsage});
  }
  EXPECT_FALSE(FileExists(out));
}

// What only the process shows: the caption on standard error and the exit
// status.
TEST_F(CombineTest, ProgramReportsOnStderrWithCaptionAndExitStatus) {
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", 2, "Folioknit: " + std::string(kUsage) + "\n"},
      {a + " " + out, 2, "Folioknit: " + std::string(kUsage) + "\n"},
      {"/RAW " + a + " " + b + " " + out, 0, ""},
      {a + " " + b + " " + a, 1,
       "Folioknit: Output file " + a + " is also an input file (" + a +
           "); nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = RunCommand(dir, FOLIOKNIT_PATH, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
}

// A disk that fills up, here a file size limit (ulimit -f, SIGXFSZ
// ignored): the message gives the system's reason whether the output fails
// while a page is written or when it is closed, and nothing is left.
TEST_F(CombineTest, FullDiskIsToldWithItsReason) {
  struct Case {
    uint32_t side;  // of the two square pages joined
    std::string line;
  };
  const std::vector<Case> cases = {
      {200, "Folioknit: Could not write output file " + out +
                " whole: File too large\n"},
      {1000, "Folioknit: Could not write page 1 to output file " + out +
                 ": File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    PageSpec page;
    page.width = c.side;
    page.height = c.side;
    WriteTiff(a, {page});
    const ProgramRun run = RunCommand(
        dir, "trap '' XFSZ; ulimit -f 60; " + std::string(FOLIOKNIT_PATH),
        a + " " + a + " " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(out));
  }
}

// Small pages wait in the output's buffer until a later write makes room:
// where that write fails, the page named is the first whose bytes were
// lost, not the one being added when the failure came to light.
TEST_F(CombineTest, FullDiskNamesThePageWhoseBytesWereLost) {
  struct Case {
    std::vector<uint32_t> sides;  // of square pages of 8-bit gray
    int limit;                    // in blocks of 512 bytes, as sh counts
    int page;
  };
  // Each page holds 40,000 bytes and its directory; the last one is too
  // large for the buffer, and its write makes the others'.
  const std::vector<Case> cases = {
      {{200, 1000}, 20, 1},
      {{200, 200, 1000}, 120, 2},
      {{200, 200, 200, 1000}, 200, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::vector<PageSpec> pages;
    for (const uint32_t side : c.sides) {
      PageSpec page;
      page.width = side;
      page.height = side;
      pages.push_back(page);
    }
    WriteTiff(a, pages);
    for (const char* mode : {"", "/RAW "}) {
      SCOPED_TRACE(mode);
      const ProgramRun run =
          RunCommand(dir,
                     "trap '' XFSZ; ulimit -f " + std::to_string(c.limit) +
                         "; " + std::string(FOLIOKNIT_PATH),
                     mode + a + " " + b + " " + out);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("Folioknit: Could not write page " +
                             std::to_string(c.page) + " to output file " + out +
                             ": File too large\n"),
                std::string::npos)
          << run.err;
      // Told once, for the output, not again for the strips it refused.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(FileExists(out));
    }
  }
}

// Every read of a run fails in turn with EIO, as a failing disk's would
// (strace injects it): the run either gets its data on a second try and
// writes what a sound run writes, or it fails and names the I/O error;
// never an input told as empty or damaged, never a shorter output passed
// off as whole.
TEST_F(CombineTest, ReadErrorsAreToldAsSuch) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs strace, to make reads fail";
  std::vector<PageSpec> pages = NumberedPages(4, 30);
  for (PageSpec& page : pages) {
    page.width = 300;
    page.height = 200;
    page.compression = COMPRESSION_LZW;
    page.rows_per_strip = 50;
  }
  WriteTiff(a, pages);
  // LeakSanitizer cannot work under strace.
  const std::string strace =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=pread64 ";
  const std::string knit = FOLIOKNIT_PATH;
  const std::string snip = FOLIOSNIP_PATH;
  const std::string list = dir.File("list.txt");
  WriteWholeFile(list, "\n" + a + "\n");
  // A page owning a sub-image of 1 MiB, whose strip is read on its own.
  const std::string owner = dir.File("owner.tif");
  TiffBuilder built(false, false);
  const int page = built.Directory();
  const int sub_image = built.Directory();
  built.Image(page, 8, 8, 1);
  built.Image(sub_image, 1024, 1024, 2);
  built.Pointers(page, TIFFTAG_SUBIFD, TIFF_IFD, {sub_image});
  built.Write(owner, {page});
  const std::vector<std::pair<std::string, std::string>> commands = {
      {snip, "/SR 1 " + owner + " " + out},
      {knit, a + " " + b + " " + out},
      {knit, "/RAW " + a + " " + b + " " + out},
      {knit, "/L " + list + " " + out},
      {snip, "/SR 'end-1 2' " + a + " " + out},
      {snip, "/RAW /SR 1-end " + a + " " + out},
  };
  int unreadable_listed = 0;
  int told_with_line = 0;
  for (const auto& [program, arguments] : commands) {
    SCOPED_TRACE(arguments);
    std::filesystem::remove(out);
    const std::string log = dir.File("reads.log");
    const ProgramRun sound =
        RunCommand(dir, strace + "-o " + log + " " + program, arguments);
    ASSERT_EQ(sound.status, 0) << sound.err;
    const std::string written = ReadWholeFile(out);
    std::istringstream lines(ReadWholeFile(log));
    int reads = 0;
    for (std::string line; std::getline(lines, line);)
      reads += line.find("pread64(") != std::string::npos ? 1 : 0;
    ASSERT_GT(reads, 3);
    for (int read = 1; read <= reads; ++read) {
      SCOPED_TRACE("read " + std::to_string(read));
      std::filesystem::remove(out);
      const ProgramRun run = RunCommand(
          dir,
          strace + "-e inject=pread64:error=EIO:when=" + std::to_string(read) +
              " " + program,
          arguments);
      // The system's loader reads the libraries first.
      if (run.err.find("error while loading shared libraries") !=
          std::string::npos)
        continue;
      EXPECT_EQ(run.err.find("empty"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;
      if (run.status == 0) {
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadWholeFile(out) == written);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Input/output error"), std::string::npos)
            << run.err;
      }
      // An input the list names is told with its line, whether its pages
      // were being counted or copied.
      if (arguments.starts_with("/L ")) {
        const std::string unreadable = "Could not read input file " + a;
        unreadable_listed += run.err.find(unreadable) != std::string::npos;
        told_with_line +=
            run.err.find(unreadable + ": Input/output error (line 2 of " +
                         list + ")") != std::string::npos;
      }
    }
  }
  EXPECT_GT(unreadable_listed, 0);
  EXPECT_EQ(told_with_line, unreadable_listed);
}

// A page with a private tag libtiff does not know, which it warns about.
// RGB with a fourth sample it does not say what it is: libtiff warns of
// it each time it reads the page, which it does to decode it.
PageSpec PageWithAnUnnamedSample(uint8_t seed) {
  PageSpec page;
  page.samples = 4;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = COMPRESSION_LZW;
  page.seed = seed;
  return page;
}

// In a log of many runs, each of libtiff's messages names its file, in the
// order they came among the programs' own. Counting the inputs' pages ahead
// of the join reads each first page once more; what libtiff says of it is
// said once, when the page is copied.
TEST_F(CombineTest, LibtiffMessagesNameTheirFileOncePerPageInOrder) {
  const std::string first = dir.File("first.tif");
  const std::string second = dir.File("second.tif");
  WriteTiff(first, {PageWithAnUnnamedSample(1), PageWithAnUnnamedSample(2)});
  WriteTiff(second, {PageWithAnUnnamedSample(3)});
  const std::string list = ListOf({first, second, dir.File("missing.tif")});
  const auto warning = [](const std::string& file) {
    return "Folioknit: " + file +
           ": TIFFReadDirectory: Warning, Sum of Photometric type-related "
           "color channels and ExtraSamples doesn't match SamplesPerPixel. "
           "Defining non-color channels as ExtraSamples..\n";
  };
  const ProgramRun run =
      RunCommand(dir, FOLIOKNIT_PATH, "/L " + list + " " + out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, warning(first) + warning(first) + warning(second) +
                         "Folioknit: Could not read input file " +
                         dir.File("missing.tif") +
                         ": No such file or directory (line 3 of " + list +
                         ")\n"
                         "Folioknit: Output file " +
                         out +
                         " was written with the 3 pages before the "
                         "failure\n");
}

// libtiff reads a page's sub-images through handles of their own; their
// messages name the file too.
TEST_F(CombineTest, LibtiffMessagesAboutSubImagesNameTheirFile) {
  const std::string pyramid = dir.File("pyramid.tif");
  {
    TiffPtr tiff(TIFFOpen(pyramid.c_str(), "w"));
    ASSERT_TRUE(tiff);
    WritePage(tiff.get(), PageSpec{});
    const uint64_t placeholder = 0;
    TIFFSetField(tiff.get(), TIFFTAG_SUBIFD, 1, &placeholder);
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
    // Compressed, so that libtiff reads it to decode its strip.
    PageSpec level = PageWithAnUnnamedSample(5);
    level.compression = COMPRESSION_LZW;
    WritePage(tiff.get(), level);
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
  const ProgramRun run =
      RunCommand(dir, FOLIOKNIT_PATH, pyramid + " " + a + " " + out);
  EXPECT_EQ(run.status, 0);
  const std::string told =
      "Folioknit: " + pyramid +
      ": TIFFReadDirectory: Warning, Sum of Photometric type-related color "
      "channels and ExtraSamples doesn't match SamplesPerPixel. Defining "
      "non-color channels as ExtraSamples..\n";
  ASSERT_FALSE(run.err.empty());
  for (size_t at = 0; at < run.err.size(); at += told.size())
    EXPECT_EQ(run.err.substr(at, told.size()), told) << run.err;
}

// An entry as libtiff reads a tag it does not know: in the type and count
// the file stores, the values in the machine's byte order.
struct StoredTag {
  uint32_t tag;
  TIFFDataType type;
  std::vector<uint8_t> values;
  bool operator==(const StoredTag&) const = default;
  friend void PrintTo(const StoredTag& t, std::ostream* os) {
    *os << "tag " << t.tag << " of type " << t.type << ", " << t.values.size()
        << " bytes";
  }
};

template <typename T>
StoredTag Stored(uint32_t tag, TIFFDataType type, std::vector<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return {tag, type, bytes};
}

StoredTag StoredText(uint32_t tag, const std::string& text) {
  return {tag, TIFF_ASCII, std::vector<uint8_t>(text.begin(), text.end() + 1)};
}

PageSpec PageWithTags(const std::vector<StoredTag>& tags) {
  PageSpec page;
  page.more_fields = [tags](TIFF* tiff) {
    static char name[] = "Stored";
    for (const StoredTag& t : tags) {
      const TIFFFieldInfo info = {
          t.tag, TIFF_VARIABLE2, TIFF_VARIABLE2, t.type, FIELD_CUSTOM, 1, 1,
          name};
      TIFFMergeFieldInfo(tiff, &info, 1);
      const uint32_t count =
          static_cast<uint32_t>(t.values.size() / TIFFDataWidth(t.type));
      TIFFSetField(tiff, t.tag, count, t.values.data());
    }
  };
  return page;
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The tags of the first page of path, as this process reads them: it
// registers no tag, so libtiff takes each in the type the file stores.
std::vector<StoredTag> TagsOfFirstPage(const std::string& path,
                                       const std::vector<StoredTag>& asked) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
      TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
  TiffPtr tiff(TIFFOpenExt(path.c_str(), "r", options.get()));
  std::vector<StoredTag> found;
  if (!tiff) return found;
  for (const StoredTag& want : asked) {
    const TIFFField* field = TIFFFindField(tiff.get(), want.tag, TIFF_ANY);
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    if (field == nullptr || !TIFFGetField(tiff.get(), want.tag, &count, &data))
      continue;
    const TIFFDataType type = TIFFFieldDataType(field);
    found.push_back(
        {want.tag, type,
         std::vector<uint8_t>(data, data + count * TIFFDataWidth(type))});
  }
  return found;
}

// The tags GeoTIFF, GDAL and ImageJ files carry pass without a word, each
// in the type and count its page stores, also where that is not the type
// the tag is defined with: libtiff's warnings about tags it does not know
// are no news when they are carried whole.
TEST_F(CombineTest, WellKnownTagsPassQuietlyAsTheirPageStoresThem) {
  struct Case {
    std::string name;
    std::vector<StoredTag> tags;
  };
  const std::vector<Case> cases = {
      {"as their writers store them",
       {Stored<double>(33550, TIFF_DOUBLE, {0.5, 0.5, 0}),
        Stored<double>(33922, TIFF_DOUBLE, {0, 0, 0, 10, 50, 0}),
        Stored<double>(34264, TIFF_DOUBLE, std::vector<double>(16, 0.25)),
        Stored<uint16_t>(34735, TIFF_SHORT, {1, 1, 0, 1, 1024, 0, 1, 2}),
        Stored<double>(34736, TIFF_DOUBLE, {298.257223563, 6378137}),
        StoredText(34737, "WGS 84|"),
        StoredText(42112, "<GDALMetadata></GDALMetadata>"),
        StoredText(42113, "-9999"), Stored<uint32_t>(50838, TIFF_LONG, {12, 8}),
        Stored<uint8_t>(50839, TIFF_BYTE, std::vector<uint8_t>(20, 'I'))}},
      {"ImageJ's metadata as UNDEFINED",
       {Stored<uint8_t>(50839, TIFF_UNDEFINED, {1, 2, 3})}},
      {"in types their definitions do not give",
       {Stored<float>(33550, TIFF_FLOAT, {0.5f, 0.25f, 0}),
        Stored<uint32_t>(34735, TIFF_LONG, {1, 1, 70000, 0}),
        Stored<uint16_t>(42113, TIFF_SHORT, {0})}},
  };
  const std::string in = dir.File("in.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTiff(in, {PageWithTags(c.tags), PageWithTags(c.tags)});
    for (const auto& [program, arguments, written] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {FOLIOKNIT_PATH, in + " " + in + " " + out, out},
             {FOLIOSNIP_PATH, "/C 1 " + in + " " + dir.File("page.tif"),
              dir.File("page1.tif")},
             {FOLIOSNIP_PATH, "/RAW " + in + " " + dir.File("raw.tif"),
              dir.File("raw1.tif")}}) {
      SCOPED_TRACE(arguments);
      const ProgramRun run = RunCommand(dir, program, arguments);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(TagsOfFirstPage(written, c.tags), c.tags);
    }
  }
}

// Files as GDAL, tifffile and exiftool write them (made by
// data/make-writer-samples.sh) go through every mode without a word. The
// camera file's EXIF directory is still read through libtiff, which does
// not know its interoperability entries; until it is not, those warnings
// are allowed, each naming the file.
TEST(WriterSamples, GoThroughEveryModeQuietly) {
  const std::filesystem::path data =
      std::filesystem::path(__FILE__).parent_path() / "data";
  const TempDir dir;
  for (const std::string name :
       {"writer-gdal-geotiff.tif", "writer-gdal-cog.tif",
        "writer-imagej-stack.tif", "writer-exif-camera.tif"}) {
    const std::string in = (data / name).string();
    const int pages = CountPages(in);
    ASSERT_GT(pages, 0) << in;
    for (const auto& [program, arguments, written, written_pages] :
         std::vector<std::tuple<std::string, std::string, std::string, int>>{
             {FOLIOKNIT_PATH, in + " " + in + " " + dir.File("out.tif"),
              dir.File("out.tif"), 2 * pages},
             {FOLIOSNIP_PATH, "/C 1 " + in + " " + dir.File("page.tif"),
              dir.File("page1.tif"), 1},
             {FOLIOSNIP_PATH, "/RAW " + in + " " + dir.File("raw.tif"),
              dir.File("raw1.tif"), 1}}) {
      SCOPED_TRACE(program + " " + arguments);
      const ProgramRun run = RunCommand(dir, program, arguments);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(CountPages(written), written_pages);
      if (name != "writer-exif-camera.tif") {
        EXPECT_EQ(run.err, "");
        continue;
      }
      const std::string exif_warning =
          "Folioknit: " + in +
          ": TIFFReadCustomDirectory: Warning, Unknown field with tag ";
      std::istringstream lines(run.err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind(exif_warning, 0), 0u) << line;
    }
  }
}

// Help starts with how to call the program, as a synopsis does, and ends
// with what its exit statuses mean; it is no error.
TEST(Help, StartsWithUsageAndGivesTheExitStatuses) {
  const TempDir dir;
  for (const std::string program : {FOLIOKNIT_PATH, FOLIOSNIP_PATH}) {
    const std::string name = program.substr(program.rfind('/') + 1);
    SCOPED_TRACE(name);
    const ProgramRun run = RunCommand(dir, program, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: " + name + " ", 0), 0u) << run.out;
    EXPECT_NE(
        run.out.find("\nExit status: 0 done, 1 failure, 2 unusable command "
                     "line.\n"),
        std::string::npos)
        << run.out;
  }
}

// Each failure: its messages, with the system's reason where it gave one,
// its exit status, and what is left on disk.
TEST_F(CombineTest, FailuresAreToldAndLeaveNoPagelessFile) {
  const std::string missing = dir.File("missing.tif");
  const std::string empty_list = dir.File("empty.txt");
  WriteWholeFile(empty_list, "\n\r\n\n");
  const std::string blank_list = dir.File("blank.txt");
  WriteWholeFile(blank_list, "   \n" + a + "\n");
  const std::string long_line_list = dir.File("long.txt");
  WriteWholeFile(long_line_list, a + "\n" + std::string(5000, 'x') + "\n");
  const std::string no_folder_out = dir.File("no/such/folder/out.tif");
  const std::string folder = dir.File("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string fifo = dir.File("fifo");  // no writer: never waited on
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string no_such = ": No such file or directory";
  const std::string png = dir.File("scan.png");
  WriteWholeFile(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string utf16_lists[] = {dir.File("utf16le.txt"),
                                     dir.File("utf16be.txt")};
  WriteWholeFile(utf16_lists[0], std::string("\xFF\xFE"
                                             "a\0\n\0",
                                             6));
  WriteWholeFile(utf16_lists[1], std::string("\xFE\xFF\0a\0\n", 6));
  const std::string trailing_blank_list = dir.File("trailing.txt");
  WriteWholeFile(trailing_blank_list, a + " \n");
  const std::string trailing_blank_missing_list = dir.File("missing.txt");
  WriteWholeFile(trailing_blank_missing_list, missing + "\t\n");
  // UTF-16 without a byte-order mark, as some editors save it.
  const std::string unmarked_lists[] = {dir.File("utf16le-bare.txt"),
                                        dir.File("utf16be-bare.txt")};
  WriteWholeFile(unmarked_lists[0], std::string("a\0\n\0", 4));
  WriteWholeFile(unmarked_lists[1], std::string("\0a\0\n", 4));
  const std::string middle_list = dir.File("middle.txt");
  WriteWholeFile(middle_list, a + "\n\n" + missing + "\n" + b + "\n");
  const std::string png_list = dir.File("png.txt");
  WriteWholeFile(png_list, a + "\n" + png + "\n" + b + "\n");
  // More names than are kept in memory: the rest wait in a file.
  std::string many_names;
  std::vector<int> many_seeds;
  for (int i = 0; i < 100; ++i) {
    many_names += a + "\n";
    many_seeds.insert(many_seeds.end(), {10, 11});
  }
  const std::string many_list = dir.File("many.txt");
  WriteWholeFile(many_list, many_names + "\r\n" + missing + "\n" + b);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
    bool output_left;
    std::vector<int> seeds;
  };
  const std::vector<Case> cases = {
      {{"/L", missing, out},
       {"Could not open list file " + missing + no_such},
       false,
       {}},
      {{"/L", dir.path(), out},
       {"Could not open list file " + dir.path() + ": Is a directory"},
       false,
       {}},
      {{"/L", empty_list, out},
       {"List file " + empty_list + " names no input file"},
       false,
       {}},
      {{"/L", long_line_list, out},
       {"Line 2 of list file " + long_line_list +
        " is longer than 4095 bytes, the longest path there can be; nothing "
        "was written"},
       false,
       {}},
      // A list without end is not read to its end.
      {{"/L", "/dev/zero", out},
       {"List file /dev/zero holds NUL bytes on line 1: is it UTF-16? Save "
        "it as UTF-8"},
       false,
       {}},
      {{a, b, no_folder_out},
       {"Could not open output file " + no_folder_out + no_such},
       false,
       {}},
      {{a, b, folder},
       {"Could not open output file " + folder + ": Is a directory"},
       false,
       {}},
      {{missing, a, out},
       {"Could not read input file " + missing + no_such},
       false,
       {}},
      {{folder, a, out},
       {"Could not read input file " + folder + ": Is a directory"},
       false,
       {}},
      {{a, missing, out},
       {"Could not read input file " + missing + no_such,
        "Output file " + out +
            " was written with the 2 pages before the failure"},
       true,
       {10, 11}},
      {{a, fifo, out},
       {"Could not read input file " + fifo +
            ": it is not a file that can be read again from its start (a "
            "pipe or a socket, say), as a TIFF reader must",
        "Output file " + out +
            " was written with the 2 pages before the failure"},
       true,
       {10, 11}},
      {{"/L", blank_list, out},
       {"Could not read input file    " + no_such + " (line 1 of " +
        blank_list + ")"},
       false,
       {}},
      {{"/L", trailing_blank_list, out},
       {"Could not read input file " + a + " " + no_such + " (line 1 of " +
        trailing_blank_list + "; the name ends in a blank)"},
       false,
       {}},
      {{"/L", trailing_blank_missing_list, out},
       {"Could not read input file " + missing + "\t" + no_such +
        " (line 1 of " + trailing_blank_missing_list + ")"},
       false,
       {}},
      // An input the list names is told with its line; one the command line
      // names, above, is not.
      {{"/L", middle_list, out},
       {"Could not read input file " + missing + no_such + " (line 3 of " +
            middle_list + ")",
        "Output file " + out +
            " was written with the 2 pages before the failure"},
       true,
       {10, 11}},
      {{"/L", png_list, out},
       {"Could not read input file " + png +
            ": it is a PNG image, not a TIFF file (line 2 of " + png_list + ")",
        "Output file " + out +
            " was written with the 2 pages before the failure"},
       true,
       {10, 11}},
      {{"/L", many_list, out},
       {"Could not read input file " + missing + no_such + " (line 102 of " +
            many_list + ")",
        "Output file " + out +
            " was written with the 200 pages before the failure"},
       true,
       many_seeds},
      {{"/L", unmarked_lists[0], out},
       {"List file " + unmarked_lists[0] +
        " holds NUL bytes on line 1: is it UTF-16? Save it as UTF-8"},
       false,
       {}},
      {{"/L", unmarked_lists[1], out},
       {"List file " + unmarked_lists[1] +
        " holds NUL bytes on line 1: is it UTF-16? Save it as UTF-8"},
       false,
       {}},
      {{"/L", utf16_lists[0], out},
       {"List file " + utf16_lists[0] +
        " is in UTF-16: save it as UTF-8; nothing was written"},
       false,
       {}},
      {{"/L", utf16_lists[1], out},
       {"List file " + utf16_lists[1] +
        " is in UTF-16: save it as UTF-8; nothing was written"},
       false,
       {}},
      {{png, a, out},
       {"Could not read input file " + png +
        ": it is a PNG image, not a TIFF file"},
       false,
       {}},
      // Unix-style options name no file here; how options are written is
      // told, and the command line is read as it is.
      {{"-l", a, out},
       {"\"-l\" was taken as a file name: options are written /L and /RAW, "
        "and help is --help",
        "Could not read input file -l" + no_such},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages[0]);
    unlink(out.c_str());
    const RunResult run = Combine(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_EQ(FileExists(out), c.output_left);
    if (c.output_left) {
      EXPECT_EQ(PageSeeds(out), c.seeds);
    }
  }
}

// A list that is refused is refused before anything is written, also where
// it names inputs before the line that is refused: an output of that name
// stays as it was.
TEST_F(CombineTest, RefusedListLeavesAnExistingOutputAsItWas) {
  struct Case {
    std::string text;
    std::string told;  // after the list's name
  };
  const std::vector<Case> cases = {
      {std::string("a\0.\0t\0i\0f\0\n\0", 12),
       " holds NUL bytes on line 1: is it UTF-16? Save it as UTF-8"},
      {a + "\n\n" + b + "\n" + std::string("b\0\n\0", 4) + a,
       " holds NUL bytes on line 4: is it UTF-16? Save it as UTF-8"},
      {std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       " is in UTF-16: save it as UTF-8; nothing was written"},
  };
  WriteTiff(out, NumberedPages(1, 50));
  const std::string before = ReadWholeFile(out);
  const std::string list = dir.File("list.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    WriteWholeFile(list, c.text);
    const RunResult run = Combine({"/L", list, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"List file " + list + c.told});
    EXPECT_EQ(run.progress, "");
    EXPECT_TRUE(ReadWholeFile(out) == before) << "output changed";
  }
}

// Writing the output over one of the inputs would empty the input before a
// page of it was read.
TEST_F(CombineTest, RefusesAnOutputThatIsAlsoAnInput) {
  const std::string before = ReadWholeFile(b);
  ASSERT_EQ(symlink(b.c_str(), dir.File("link.tif").c_str()), 0);
  ASSERT_EQ(link(b.c_str(), dir.File("hard.tif").c_str()), 0);
  const std::string list = dir.File("list.txt");
  WriteWholeFile(list, a + "\n" + b + "\n");
  const std::string other_spelling = dir.path() + "/./b.tif";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{a, b, b},
                                             {a, b, other_spelling},
                                             {a, b, dir.File("link.tif")},
                                             {a, b, dir.File("hard.tif")},
                                             {"/L", list, b}}) {
    SCOPED_TRACE(args[2]);
    const RunResult run = Combine(args);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("also an input"), std::string::npos);
    EXPECT_NE(run.messages[0].find(args[2]), std::string::npos);
  }
  EXPECT_EQ(ReadWholeFile(b), before);
  // Nor may the output replace the list that names the inputs.
  const std::string list_before = ReadWholeFile(list);
  const RunResult run = Combine({"/L", list, list});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"Output file " + list +
                                     " is the list file; nothing was written"});
  EXPECT_EQ(ReadWholeFile(list), list_before);
}

// Points the directory chain after page `page` (counted from 1) past the end
// of the file, as a cut-off download would.
void BreakChainAfter(const std::string& path, int page) {
  uint64_t offset = 0;
  {
    TiffPtr tiff = OpenForReading(path);
    for (int i = 1; i < page; ++i) ASSERT_TRUE(TIFFReadDirectory(tiff.get()));
    offset = TIFFCurrentDirOffset(tiff.get());
  }
  std::string bytes = ReadWholeFile(path);
  const auto entries = static_cast<uint8_t>(bytes[offset]) |
                       static_cast<uint8_t>(bytes[offset + 1]) << 8;
  const size_t next = offset + 2 + 12 * static_cast<size_t>(entries);
  const char far_away[4] = {'\x00', '\x00', '\x00', '\x70'};
  bytes.replace(next, 4, far_away, 4);
  WriteWholeFile(path, bytes);
}

TEST_F(CombineTest, DamagedChainKeepsThePagesBeforeItAndFails) {
  const std::string damaged = dir.File("damaged.tif");
  WriteTiff(damaged, NumberedPages(3, 30));
  BreakChainAfter(damaged, 2);
  const RunResult run = Combine({damaged, b, out});
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_NE(run.messages[0].find(damaged), std::string::npos);
  EXPECT_EQ(PageSeeds(out), (std::vector<int>{30, 31}));
}

// A page that cannot be copied at all is left out, told, and the inputs
// after it are still joined: nothing later is lost with it.
TEST_F(CombineTest, PageLeftOutKeepsTheRestReadable) {
  const std::string bad = dir.File("bad.tif");
  PageSpec page;
  page.compression = COMPRESSION_LZW;
  WriteTiff(bad, {page});
  PatchShortEntry(bad, TIFFTAG_IMAGEWIDTH, 65535);
  PatchShortEntry(bad, TIFFTAG_IMAGELENGTH, 65535);
  PatchShortEntry(bad, TIFFTAG_ROWSPERSTRIP, 65535);
  const RunResult run = Combine({"/L", ListOf({a, bad, b}), out});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_NE(run.messages[0].find("page was left out"), std::string::npos);
  EXPECT_EQ(PageSeeds(out), (std::vector<int>{10, 11, 20}));
  EXPECT_EQ(CountPages(out), 3);
}

// A small output is classic whatever its inputs, in the first input's byte
// order; pages of the other order arrive with their samples intact.
TEST_F(CombineTest, OutputIsClassicInTheFirstInputsByteOrder) {
  const std::string big = dir.File("big.tif");
  PageSpec wide;
  wide.bits = 16;
  wide.compression = COMPRESSION_LZW;
  wide.seed = 40;
  WriteTiff(big, {wide}, /*big=*/true, /*big_endian=*/true);
  for (const bool big_first : {false, true}) {
    SCOPED_TRACE(big_first ? "big-endian BigTIFF first" : "classic first");
    const std::vector<std::string> inputs =
        big_first ? std::vector<std::string>{big, a}
                  : std::vector<std::string>{a, big};
    ASSERT_EQ(Combine({inputs[0], inputs[1], out}).status, 0);
    TiffPtr tiff = OpenForReading(out);
    ASSERT_TRUE(tiff);
    EXPECT_FALSE(TIFFIsBigTIFF(tiff.get()));
    EXPECT_EQ(TIFFIsBigEndian(tiff.get()) != 0, big_first);
    TiffPtr wide_in = OpenForReading(big);
    ASSERT_TRUE(wide_in);
    if (!big_first) {
      ASSERT_TRUE(TIFFSetDirectory(tiff.get(), 2));
    }
    EXPECT_EQ(PageBytes(tiff.get()), PageBytes(wide_in.get()));
  }
}

TEST(ListFile, NamesAreReadAsWritten) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::string long_name(3000, 'n');
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\n\r\n", {}},
      {"a.tif\nb.tif", {"a.tif", "b.tif"}},
      {"a.tif\r\nb.tif\r\n", {"a.tif", "b.tif"}},
      {"a.tif\rb.tif\n", {"a.tif\rb.tif"}},  // a lone CR belongs to the name
      {" a.tif \n\t\n", {" a.tif ", "\t"}},
      {"   \n", {"   "}},
      // Reading stops at a line that holds a NUL, empty lines included.
      {std::string("a.tif\nb.t\0if\nc.tif\n", 19), {"a.tif"}},
      {std::string("a.tif\n\0\nb.tif", 13), {"a.tif"}},
      {"a.tif\n\x1a"
       "b.tif\n",
       {"a.tif"}},
      {"a.tif\x1a\nb.tif\n", {"a.tif"}},
      {long_name + "\n" + "b.tif", {long_name, "b.tif"}},
      {"a.tif\r", {"a.tif\r"}},
      // A byte-order mark at the very start is no part of the first name;
      // anywhere else it is, and a start that only looks like one is kept.
      {"\xEF\xBB\xBF"
       "a.tif\n\xEF\xBB\xBF"
       "b.tif\n",
       {"a.tif",
        "\xEF\xBB\xBF"
        "b.tif"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB"
       "a.tif\n",
       {"\xEF\xBB"
        "a.tif"}},
      {"\xEF", {"\xEF"}},
      // Reading stops at a line longer than any path.
      {"a.tif\n" + std::string(4096, 'x') + "\nb.tif\n", {"a.tif"}},
      {"a.tif\n" + std::string(4095, 'x') + "\r\n",
       {"a.tif", std::string(4095, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(ParseListText(c.text), c.names);
  }
}

// Where a line can name no file, the reading ends, and says why and where:
// the caller tells the user and writes nothing.
TEST(ListFile, ReadingEndsAtALineThatCanNameNoFile) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
    ListReader::Line end;
    uint64_t line;  // that ended the reading
  };
  std::string long_utf16;  // a name longer in UTF-16 than any path
  for (int i = 0; i < 2100; ++i) long_utf16 += std::string("x\0", 2);
  const std::vector<Case> cases = {
      // UTF-16 without a byte-order mark, either byte order.
      {std::string("a\0.\0t\0i\0f\0\n\0", 12), {}, ListReader::Line::kNul, 1},
      {std::string("\0a\0.\0t\0i\0f\0\n", 12), {}, ListReader::Line::kNul, 1},
      {long_utf16 + std::string("\n\0", 2), {}, ListReader::Line::kNul, 1},
      // Empty lines count; a line of one NUL is no empty line.
      {std::string("a.tif\n\nb.t\0if\nc.tif\n", 20),
       {"a.tif"},
       ListReader::Line::kNul,
       3},
      {std::string("a.tif\r\n\0\r\n", 10),
       {"a.tif"},
       ListReader::Line::kNul,
       2},
      {std::string("\xEF\xBB\xBF\0a.tif\n", 10), {}, ListReader::Line::kNul, 1},
      // Past Ctrl+Z nothing is read.
      {std::string("a.tif\n\x1a\0\n", 9), {"a.tif"}, ListReader::Line::kEnd, 2},
      // A NUL further in than any path reaches is a line too long.
      {std::string(4096, 'x') + std::string("\0\n", 2),
       {},
       ListReader::Line::kTooLong,
       1},
      {"a.tif\n" + std::string(4096, 'x') + "\n",
       {"a.tif"},
       ListReader::Line::kTooLong,
       2},
      // With a byte-order mark UTF-16 is known from the start.
      {std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       {},
       ListReader::Line::kUtf16,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)));
    ListReader reader(
        fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "rb"));
    std::vector<std::string> names;
    std::string name;
    ListReader::Line end;
    while ((end = reader.Next(name)) == ListReader::Line::kName)
      names.push_back(name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(reader.line_number(), c.line);
  }
}

// A list whose reading fails once at byte fail_at with EIO; a reader that
// read on would get the bytes after the lost ones, as a device might give.
struct FailingText {
  std::string text;
  size_t fail_at;
  size_t at = 0;
  bool failed = false;
};

ssize_t ReadFailingText(void* cookie, char* buffer, size_t size) {
  auto* source = static_cast<FailingText*>(cookie);
  if (source->at == source->fail_at && !source->failed) {
    source->failed = true;
    source->at += 100;  // what the failed read would have given is lost
    errno = EIO;
    return -1;
  }
  const size_t end = source->at < source->fail_at && !source->failed
                         ? source->fail_at
                         : source->text.size();
  const size_t count = std::min(size, end - std::min(end, source->at));
  std::memcpy(buffer, source->text.data() + source->at, count);
  source->at += count;
  return static_cast<ssize_t>(count);
}

// A failed read ends the list with an error, never as its end: the names
// before it are given, the line it cut is not, and nothing after it is.
TEST(ListFile, ReadErrorIsToldWithItsLine) {
  struct Case {
    std::string text;
    size_t fail_at;
    std::vector<std::string> names;
    uint64_t line;
  };
  const std::string three = "a.tif\nb.tif\nc.tif\n";
  const std::string padding(200, 'z');
  const std::vector<Case> cases = {
      {three, 0, {}, 1},
      {three, 8, {"a.tif"}, 2},            // inside line 2
      {three, 12, {"a.tif", "b.tif"}, 3},  // right after line 2
      {"a.tif\n\n\nb.tif\n" + padding, 8, {"a.tif"}, 4},
      {"\xEF\xBB\xBF"
       "a.tif\n" +
           padding,
       2,
       {},
       1},                                           // inside the mark
      {"a.tif\nb.tif" + padding, 11, {"a.tif"}, 2},  // a last line may lack LF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)) + " at " +
                 std::to_string(c.fail_at));
    FailingText source{c.text, c.fail_at};
    const cookie_io_functions_t calls{ReadFailingText, nullptr, nullptr,
                                      nullptr};
    ListReader reader(fopencookie(&source, "rb", calls));
    std::vector<std::string> names;
    std::string name;
    ListReader::Line line;
    while ((line = reader.Next(name)) == ListReader::Line::kName)
      names.push_back(name);
    EXPECT_EQ(line, ListReader::Line::kReadError);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(reader.line_number(), c.line);
    EXPECT_EQ(reader.error(), EIO);
    EXPECT_EQ(reader.Next(name), ListReader::Line::kReadError);
  }
}

// True where strace can run a program here (it is installed, and the
// system lets it trace).
bool StraceWorks() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

// The program's read of the list fails where the system makes it fail (as
// a disk or a network file system may): the run fails and says at which
// line, and keeps the pages of the names before it, on any number of
// threads.
TEST_F(CombineTest, ListReadErrorStopsTheJoinAndIsTold) {
  if (!StraceWorks())
    GTEST_SKIP() << "needs strace, to make a read of the list fail";
  const std::string list = dir.File("list.txt");
  struct stat folder {};
  ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
  // Lines of 64 bytes (or more where the folder's name is long), so that
  // the system's reads of a block end between lines: extra slashes name
  // the same file.
  size_t line_size = 64;
  while (line_size < a.size() + 2) line_size *= 2;
  const std::string line =
      dir.path() + std::string(line_size - a.size(), '/') + "a.tif\n";
  ASSERT_EQ(line.size(), line_size);
  const uint64_t per_read =
      static_cast<uint64_t>(folder.st_blksize) / line_size;
  ASSERT_GT(per_read, 0u);
  std::string text;
  for (uint64_t i = 0; i < 3 * per_read; ++i) text += line;
  WriteWholeFile(list, text);
  const std::string reason = ": Input/output error";
  struct Case {
    int failing_read;
    std::string err;
    bool output_left;
  };
  const std::vector<Case> cases = {
      {1,
       "Folioknit: Could not read line 1 of list file " + list + reason +
           "; nothing was written\n",
       false},
      {2,
       "Folioknit: Could not read line " + std::to_string(per_read + 1) +
           " of list file " + list + reason + "\nFolioknit: Output file " +
           out + " was written with the " + std::to_string(2 * per_read) +
           " pages before the failure\n",
       true},
  };
  // As many threads as there are cores: more would be told.
  for (const std::string& threads :
       {std::string("1"), std::to_string(AvailableCores())}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(threads + " threads, failing read " +
                   std::to_string(c.failing_read));
      unlink(out.c_str());
      const ProgramRun run =
          RunCommand(dir,
                     "FOLIOKNIT_THREADS=" + threads +
                         // LeakSanitizer cannot work under strace.
                         " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                         "detect_leaks=0 strace -f -o /dev/null -P " +
                         list + " -e inject=read:error=EIO:when=" +
                         std::to_string(c.failing_read) + " " + FOLIOKNIT_PATH,
                     "/L " + list + " " + out);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(FileExists(out), c.output_left);
      if (c.output_left) {
        EXPECT_EQ(CountPages(out), static_cast<int>(2 * per_read));
      }
    }
  }
}

}  // namespace
