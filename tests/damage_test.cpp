// Damaged input and failing output: both programs must end without a crash
// or a leak, tell every failure, and keep every page they could read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "pagewalk.h"
#include "split.h"

namespace {

// Inputs the fuzzers found; they live beside this file.
std::filesystem::path DataFolder() {
  return std::filesystem::path(__FILE__).parent_path() / "data";
}

// Changes the first page's fields in place, as damage would.
void Damage(const std::string& path, const std::function<void(TIFF*)>& change) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "r+"));
  ASSERT_TRUE(tiff) << path;
  change(tiff.get());
  ASSERT_TRUE(TIFFRewriteDirectory(tiff.get()));
}

// The stored bytes of the first strip of page `page` (from 0).
std::string RawStrip(const std::string& path, tdir_t page) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff || !TIFFSetDirectory(tiff.get(), page)) return {};
  const uint64_t size = TIFFGetStrileByteCount(tiff.get(), 0);
  std::string bytes(size, '\0');
  const tmsize_t got = TIFFReadRawStrip(tiff.get(), 0, bytes.data(),
                                        static_cast<tmsize_t>(size));
  return got == static_cast<tmsize_t>(size) ? bytes : std::string();
}

bool AnyMessageHas(const RunResult& run, const std::string& text) {
  for (const std::string& message : run.messages)
    if (message.find(text) != std::string::npos) return true;
  return false;
}

// Damage below libtiff's API, on the little-endian classic files that
// WriteTiff writes: a directory is a 2-byte entry count, 12-byte entries
// (tag, type, count, value or offset) and a 4-byte next-directory pointer.
uint32_t Little(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void PutLittle(std::string& bytes, size_t at, size_t size, uint32_t value) {
  for (size_t i = 0; i < size; ++i, value >>= 8)
    bytes[at + i] = static_cast<char>(value & 0xff);
}

uint32_t DirectoryOffset(const std::string& path, tdir_t page) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff || !TIFFSetDirectory(tiff.get(), page)) return 0;
  return static_cast<uint32_t>(TIFFCurrentDirOffset(tiff.get()));
}

size_t NextPointerAt(const std::string& bytes, uint32_t directory) {
  return directory + 2 + 12 * size_t{Little(bytes, directory, 2)};
}

// Where the entry for tag sits in the directory; 0 when it has none.
size_t EntryAt(const std::string& bytes, uint32_t directory, uint16_t tag) {
  const uint32_t entries = Little(bytes, directory, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * size_t{i};
    if (Little(bytes, entry, 2) == tag) return entry;
  }
  return 0;
}

struct FieldDamage {
  uint16_t tag;
  uint32_t value;  // given as one LONG, whatever the field's type was
};

void DamageFirstPage(const std::string& path,
                     const std::vector<FieldDamage>& damage) {
  std::string bytes = ReadWholeFile(path);
  const uint32_t directory = DirectoryOffset(path, 0);
  for (const FieldDamage& field : damage) {
    const size_t entry = EntryAt(bytes, directory, field.tag);
    ASSERT_NE(entry, 0u) << "no field " << field.tag;
    PutLittle(bytes, entry + 2, 2, TIFF_LONG);
    PutLittle(bytes, entry + 4, 4, 1);
    PutLittle(bytes, entry + 8, 4, field.value);
  }
  WriteWholeFile(path, bytes);
}

// Aims page `from`'s next-directory pointer at page `to`.
void MakeLoop(const std::string& path, tdir_t from, tdir_t to) {
  std::string bytes = ReadWholeFile(path);
  PutLittle(bytes, NextPointerAt(bytes, DirectoryOffset(path, from)), 4,
            DirectoryOffset(path, to));
  WriteWholeFile(path, bytes);
}

// A predictor libtiff cannot use on the page's samples: encoding the page
// again failed on every strip (leaking libtiff's codec state each time),
// and the writer's errors then cost the whole output, good pages included.
struct PredictorCase {
  const char* name;
  PageSpec page;
  std::function<void(TIFF*)> damage;
};

PageSpec PredictedPage(uint16_t compression, uint16_t predictor, uint16_t bits,
                       uint16_t format) {
  PageSpec page;
  page.compression = compression;
  page.bits = bits;
  page.rows_per_strip = 2;
  page.more_fields = [=](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, predictor);
  };
  return page;
}

std::vector<PredictorCase> PredictorCases() {
  return {
      {"unknown predictor",
       PredictedPage(COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 8,
                     SAMPLEFORMAT_UINT),
       [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_PREDICTOR, 7); }},
      {"differencing on 4-bit samples",
       PredictedPage(COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8,
                     SAMPLEFORMAT_UINT),
       [](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 4); }},
      {"floating point on integers",
       PredictedPage(COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, 32,
                     SAMPLEFORMAT_IEEEFP),
       [](TIFF* tiff) {
         TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
       }},
  };
}

TEST(UnusablePredictorTest, PageIsCarriedUnchangedAndTheRestKept) {
  for (const PredictorCase& test : PredictorCases()) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::string bad = dir.File("bad.tif");
    const std::string good = dir.File("good.tif");
    const std::string out = dir.File("out.tif");
    WriteTiff(bad, {test.page});
    Damage(bad, test.damage);
    WriteTiff(good, NumberedPages(1, 40));

    const RunResult run = RunDriver(RunCombine, {bad, good, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(AnyMessageHas(run, "Page 1 of " + bad + " has a predictor"));
    ASSERT_EQ(CountPages(out), 2);
    EXPECT_EQ(RawStrip(out, 0), RawStrip(bad, 0));
    EXPECT_EQ(PageSeeds(out)[1], 40);
  }
}

// A page that claims far more pixels than its file could hold, in blocks
// each small enough to pass on its own: blank stand-ins for all of them
// took minutes and gigabytes, or filled a classic output past 4 GiB, which
// then cost every page. The page is left out; the others are kept.
struct HugePageCase {
  const char* name;
  PageSpec page;
  std::vector<FieldDamage> damage;
};

PageSpec StripedPage(uint16_t compression, uint32_t height) {
  PageSpec page;
  page.compression = compression;
  page.height = height;
  page.rows_per_strip = 8;
  return page;
}

std::vector<HugePageCase> HugePageCases() {
  const std::vector<FieldDamage> huge_sides = {{TIFFTAG_IMAGEWIDTH, 100000},
                                               {TIFFTAG_IMAGELENGTH, 100000}};
  return {
      {"100,000 x 100,000 pixels, uncompressed",
       StripedPage(COMPRESSION_NONE, 8), huge_sides},
      {"100,000 x 100,000 pixels under LZW", StripedPage(COMPRESSION_LZW, 8),
       huge_sides},
      {"65,535 samples per pixel under Deflate",
       StripedPage(COMPRESSION_ADOBE_DEFLATE, 4096),
       {{TIFFTAG_SAMPLESPERPIXEL, 65535}}},
  };
}

TEST(HugePageTest, PageIsLeftOutAndTheOthersKept) {
  for (const HugePageCase& test : HugePageCases()) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::string bad = dir.File("bad.tif");
    const std::string out = dir.File("out.tif");
    std::vector<PageSpec> pages = {test.page, PageSpec{}};
    pages[1].seed = 7;
    WriteTiff(bad, pages);
    DamageFirstPage(bad, test.damage);

    const RunResult run = RunDriver(RunCombine, {bad, bad, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(AnyMessageHas(run, "Page 1 of " + bad + " claims"));
    EXPECT_EQ(PageSeeds(out), (std::vector<int>{7, 7}));
  }
}

// A file cut inside a directory: libtiff drops a value it cannot read with
// a warning, and takes a next-directory pointer it cannot read for the end
// of the chain, so a run lost fields or pages and still ended with 0.
struct CutCase {
  const char* name;
  std::vector<PageSpec> pages;
  // Where the file is cut, given its bytes and its first directory.
  std::function<size_t(const std::string&, uint32_t)> cut;
};

std::vector<CutCase> CutCases() {
  PageSpec named;
  named.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_PAGENAME, "a name too long for its entry");
  };
  return {
      {"before the next-directory pointer", NumberedPages(3),
       [](const std::string& bytes, uint32_t directory) {
         return NextPointerAt(bytes, directory);
       }},
      {"inside a value",
       {named},
       [](const std::string& bytes, uint32_t directory) {
         return Little(bytes, EntryAt(bytes, directory, TIFFTAG_PAGENAME) + 8,
                       4) +
                4;
       }},
  };
}

// A page whose blocks were never written, as a writer that failed leaves
// it: offsets and byte counts 0. libtiff guesses the byte counts of an
// uncompressed page and read it from the file's first bytes, which came
// out as the page's pixels without a word. The page is carried as stored,
// without data, and told.
TEST(BlocksNeverWrittenTest, PageIsCarriedWithoutDataAndTold) {
  PageSpec tiled;
  tiled.width = 32;
  tiled.height = 32;
  tiled.tile_size = 16;
  const std::vector<std::pair<const char*, PageSpec>> pages = {
      {"one uncompressed strip", PageSpec()},
      {"three LZW strips", StripedPage(COMPRESSION_LZW, 24)},
      {"four tiles", tiled},
  };
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string empty = dir.File("empty.tif");
    const std::string good = dir.File("good.tif");
    const std::string out = dir.File("out.tif");
    WriteTiff(empty, {page});
    const bool tiles = page.tile_size != 0;
    const uint16_t offsets = tiles ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const uint16_t counts =
        tiles ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    const uint32_t blocks = tiles ? 4 : page.rows_per_strip != 0 ? 3 : 1;
    for (uint32_t block = 0; block < blocks; ++block) {
      PatchEntryElement(empty, offsets, block, 0);
      PatchEntryElement(empty, counts, block, 0);
    }
    WriteTiff(good, NumberedPages(1, 40));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{empty, good, out},
          std::vector<std::string>{"/RAW", empty, good, out}}) {
      SCOPED_TRACE(args.front());
      const RunResult run = RunDriver(RunCombine, args);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(AnyMessageHas(
          run, std::string("The ") + (tiles ? "tiles" : "strips") +
                   " of page 1 of " + empty + " hold no data"));
      ASSERT_EQ(CountPages(out), 2);
      EXPECT_EQ(PageSeeds(out)[1], 40);
      TiffPtr tiff = OpenForReading(out);
      ASSERT_TRUE(tiff);
      const RawFile file(tiff.get());
      const std::optional<RawDirectory> first =
          file.ReadPageDirectory(TIFFCurrentDirOffset(tiff.get()));
      ASSERT_TRUE(first);
      for (const RawEntry& entry : first->entries) {
        if (entry.tag != offsets && entry.tag != counts) continue;
        EXPECT_EQ(file.ReadNumbers(entry, blocks),
                  std::vector<uint64_t>(blocks, 0))
            << entry.tag;
      }
    }
  }
}

TEST(CutDirectoryTest, RunTellsAndKeepsThePage) {
  for (const CutCase& test : CutCases()) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::string cut = dir.File("cut.tif");
    const std::string good = dir.File("good.tif");
    WriteTiff(cut, test.pages);
    WriteTiff(good, NumberedPages(1, 40));
    std::string bytes = ReadWholeFile(cut);
    const size_t size = test.cut(bytes, DirectoryOffset(cut, 0));
    ASSERT_LT(size, bytes.size());
    WriteWholeFile(cut, bytes.substr(0, size));
    const std::string told = "The directory of page 1 of " + cut;

    const std::string joined = dir.File("joined.tif");
    const RunResult join = RunDriver(RunCombine, {cut, good, joined});
    EXPECT_EQ(join.status, 1);
    EXPECT_TRUE(AnyMessageHas(join, told));
    EXPECT_EQ(PageSeeds(joined), (std::vector<int>{1, 40}));

    const std::string reversed = dir.File("reversed.tif");
    const RunResult reverse =
        RunDriver(RunSplit, {"/SR", "end-1", cut, reversed});
    EXPECT_EQ(reverse.status, 1);
    EXPECT_TRUE(AnyMessageHas(reverse, told));
    EXPECT_EQ(PageSeeds(reversed), (std::vector<int>{1}));
  }
}

// Pages are indexed, counted and measured by a walk that reads the
// directories without libtiff: it must find the pages libtiff's own walk
// finds, and tell a chain that breaks off as damaged where that walk
// would, whatever the damage.
TEST(ChainTest, RawWalkEndsWhereLibtiffsWalkEnds) {
  struct Case {
    const char* what;
    std::vector<PageSpec> pages;
    std::function<void(const std::string&)> damage;
    uint64_t pages_found;
  };
  const auto poke = [](const std::string& path, tdir_t page, size_t offset,
                       size_t size, uint32_t value) {
    std::string bytes = ReadWholeFile(path);
    PutLittle(bytes, DirectoryOffset(path, page) + offset, size, value);
    WriteWholeFile(path, bytes);
  };
  const auto cut_at = [](const std::string& path, size_t size) {
    WriteWholeFile(path, ReadWholeFile(path).substr(0, size));
  };
  PageSpec named;
  named.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_PAGENAME, "a name too long for its entry");
  };
  const std::vector<Case> cases = {
      {"whole", NumberedPages(3), [](const std::string&) {}, 3},
      {"a loop to the first page", NumberedPages(3),
       [](const std::string& path) { MakeLoop(path, 2, 0); }, 3},
      {"a loop to itself", NumberedPages(3),
       [](const std::string& path) { MakeLoop(path, 1, 1); }, 2},
      {"a link past the end", NumberedPages(3),
       [&](const std::string& path) {
         const std::string bytes = ReadWholeFile(path);
         std::string changed = bytes;
         PutLittle(changed, NextPointerAt(bytes, DirectoryOffset(path, 1)), 4,
                   0x70000000);
         WriteWholeFile(path, changed);
       },
       2},
      {"cut before a link", NumberedPages(3),
       [&](const std::string& path) {
         cut_at(path,
                NextPointerAt(ReadWholeFile(path), DirectoryOffset(path, 1)));
       },
       2},
      {"cut inside the entries", NumberedPages(3),
       [&](const std::string& path) {
         cut_at(path, DirectoryOffset(path, 2) + 20);
       },
       2},
      {"cut inside a value",
       {named, named},
       [&](const std::string& path) {
         const std::string bytes = ReadWholeFile(path);
         const uint32_t last = DirectoryOffset(path, 1);
         cut_at(
             path,
             Little(bytes, EntryAt(bytes, last, TIFFTAG_PAGENAME) + 8, 4) + 4);
       },
       2},
      {"a directory of no entries", NumberedPages(3),
       [&](const std::string& path) { poke(path, 1, 0, 2, 0); }, 1},
      {"a directory of too many entries", NumberedPages(3),
       [&](const std::string& path) { poke(path, 1, 0, 2, 5000); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("chain.tif");
    WriteTiff(path, c.pages);
    c.damage(path);
    TiffPtr tiff = OpenForReading(path);
    ASSERT_TRUE(tiff);
    std::vector<uint64_t> expected = {TIFFCurrentDirOffset(tiff.get())};
    bool whole = true;
    while (!TIFFLastDirectory(tiff.get())) {
      if (!TIFFReadDirectory(tiff.get())) {
        whole = false;
        break;
      }
      expected.push_back(TIFFCurrentDirOffset(tiff.get()));
    }
    const RawFile file(tiff.get());
    const std::optional<RawDirectory> last =
        file.ReadPageDirectory(TIFFCurrentDirOffset(tiff.get()));
    whole = whole && last && file.Holds(*last);

    TiffPtr again = OpenForReading(path);
    PageWalk walk(again.get());
    std::vector<uint64_t> walked;
    while (const std::optional<WalkedPage> page = walk.Next())
      walked.push_back(page->offset);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(walk.pages(), expected.size());
    EXPECT_EQ(walk.whole(), whole);
    EXPECT_EQ(walk.pages(), c.pages_found);
  }
}

// A directory chain that loops is only a warning to libtiff. The page list
// counted the pages up to the loop as the whole file and ended with 0.
TEST(LoopTest, EveryProgramTellsAndKeepsThePagesBeforeIt) {
  for (const tdir_t target : {0, 1}) {
    SCOPED_TRACE(target == 0 ? "back to the first page" : "to itself");
    TempDir dir;
    const std::string looped = dir.File("looped.tif");
    WriteTiff(looped, NumberedPages(3));
    MakeLoop(looped, 1, target);

    const std::string joined = dir.File("joined.tif");
    const RunResult join = RunDriver(RunCombine, {looped, looped, joined});
    EXPECT_EQ(join.status, 1);
    EXPECT_FALSE(join.messages.empty());
    // A chain that cannot be read on ends the run: later inputs are not tried.
    EXPECT_EQ(PageSeeds(joined), (std::vector<int>{1, 2}));

    const RunResult split =
        RunDriver(RunSplit, {"/C", "1", looped, dir.File("part.tif")});
    EXPECT_EQ(split.status, 1);
    EXPECT_FALSE(split.messages.empty());
    EXPECT_EQ(PageSeeds(dir.File("part2.tif")), (std::vector<int>{2}));

    const std::string reversed = dir.File("reversed.tif");
    const RunResult reverse =
        RunDriver(RunSplit, {"/SR", "end-1", looped, reversed});
    EXPECT_EQ(reverse.status, 1);
    EXPECT_TRUE(AnyMessageHas(reverse, "break off after page 2"));
    EXPECT_EQ(PageSeeds(reversed), (std::vector<int>{2, 1}));
  }
}

// Output that cannot be written: the run must end with exit 1 and say so,
// never with 0, and leave nothing half-written under the output's name.
// foliosnip adds ".tif" and numbers to the name it is given, so it reaches
// /dev/full through a link of the name it will write.
TEST(FullOutputTest, DeviceThatIsAlwaysFullFailsTheRun) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const std::string input = dir.File("in.tif");
  WriteTiff(input, NumberedPages(2));
  for (const std::string name : {"full.tif", "part1.tif"})
    std::filesystem::create_symlink("/dev/full", dir.File(name));
  const std::vector<std::pair<RunResult, std::string>> runs = {
      {RunDriver(RunCombine, {input, input, "/dev/full"}), "/dev/full"},
      {RunDriver(RunCombine, {"/RAW", input, input, "/dev/full"}), "/dev/full"},
      {RunDriver(RunSplit, {"/SR", "end-1", input, dir.File("full")}),
       dir.File("full.tif")},
      {RunDriver(RunSplit, {"/RAW", "/SR", "1", input, dir.File("full")}),
       dir.File("full.tif")},
      {RunDriver(RunSplit, {"/C", "1", input, dir.File("part")}),
       dir.File("part1.tif")},
  };
  for (const auto& [run, output] : runs) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(AnyMessageHas(run, output));
  }
}

// Runs `body` in a child process that alone sees a tmpfs of `size` mounted
// on `folder`, and returns what body reported; nothing when the file system
// could not be made (no privilege for a mount namespace, say).
std::optional<std::string> InSmallFileSystem(
    const std::string& folder, const std::string& size,
    const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(ends[0]);
    const std::string options = "size=" + size;
    std::string report = "-";
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
      report = "+" + body();
    const bool sent = write(ends[1], report.data(), report.size()) ==
                      static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (report.empty() || report[0] != '+') return std::nullopt;
  return report.substr(1);
}

// What a run left in a folder: each file with its page count, and the run's
// exit status and how many messages it gave.
std::string Outcome(const RunResult& run, const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().filename().string() + ":" +
                    std::to_string(CountPages(entry.path().string())));
  std::sort(files.begin(), files.end());
  std::ostringstream text;
  text << "status " << run.status << ", told " << run.messages.size() << ";";
  for (const std::string& file : files) text << " " << file;
  return text.str();
}

// Six uncompressed pages of 256 KB each: more than the 1 MB file system
// holds, so the disk fills in the middle of the run.
class FillingDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PageSpec> pages = NumberedPages(6);
    for (PageSpec& page : pages) page.width = page.height = 512;
    WriteTiff(input, pages);
    std::filesystem::create_directory(disk);
  }
  std::string Run(const std::function<std::string()>& body) {
    const std::optional<std::string> outcome =
        InSmallFileSystem(disk, "1m", body);
    if (!outcome) return "no tmpfs";
    return *outcome;
  }
  TempDir dir;
  std::string input = dir.File("in.tif");
  std::string disk = dir.File("disk");
};

TEST_F(FillingDiskTest, JoinFailsAndLeavesThePreviousFile) {
  const std::string out = disk + "/out.tif";
  const std::string outcome = Run([&] {
    WriteTiff(out, NumberedPages(1, 50));  // what the run must not harm
    return Outcome(RunDriver(RunCombine, {input, input, out}), disk);
  });
  if (outcome == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs here";
  // Told once: the page that did not fit, and the output it was going to.
  EXPECT_EQ(outcome, "status 1, told 1; out.tif:1");
}

TEST_F(FillingDiskTest, SplitKeepsTheFinishedFilesOnly) {
  const std::string outcome = Run([&] {
    return Outcome(RunDriver(RunSplit, {"/C", "2", input, disk + "/part.tif"}),
                   disk);
  });
  if (outcome == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs here";
  // part1 holds 512 KB; part2 does not fit beside it.
  EXPECT_EQ(outcome, "status 1, told 1; part1.tif:2");
}

TEST_F(FillingDiskTest, PageListFailsAndLeavesNothing) {
  const std::string outcome = Run([&] {
    return Outcome(
        RunDriver(RunSplit, {"/SR", "end-1", input, disk + "/r.tif"}), disk);
  });
  if (outcome == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs here";
  // The first failed write ends the run: told once, not once a page.
  EXPECT_EQ(outcome, "status 1, told 1;");
}

// What must hold for any input, however damaged: the run ends with 0 or 1,
// says why when it is 1, keeps the pages it could read, and at 0 has
// written every page.
void ExpectToldOrWhole(const RunResult& run, const std::string& out,
                       int readable_pages, int all_pages) {
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
  if (run.status == 1) {
    EXPECT_FALSE(run.messages.empty());
  } else {
    EXPECT_EQ(CountPages(out), all_pages);
  }
  EXPECT_GE(CountPages(out), readable_pages);
}

// libtiff's G4 decoder gives up on this strip at line 27 and still reports
// it read whole. The rows it did not write must come out blank, in both
// copies of the page: anything else is whatever the heap held before, and
// the same input would give different outputs from run to run.
TEST(DecoderThatGivesUpTest, RowsItLeftUnwrittenComeOutBlank) {
  const std::string input = (DataFolder() / "g4-decoder-gives-up.tif").string();
  TempDir dir;
  const std::string out = dir.File("out.tif");
  RunDriver(RunCombine, {input, input, out});
  TiffPtr tiff = OpenForReading(out);
  ASSERT_TRUE(tiff);
  uint32_t width = 0;
  ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width));
  const size_t row_bytes = (width + 7) / 8;
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page)));
    const std::vector<uint8_t> bytes = PageBytes(tiff.get());
    ASSERT_GT(bytes.size(), 28 * row_bytes);
    const auto tail = bytes.begin() + static_cast<long>(28 * row_bytes);
    EXPECT_EQ(std::count(tail, bytes.end(), 0), bytes.end() - tail);
  }
}

TEST(FuzzFindingsTest, EveryProgramAndModeEndsCleanly) {
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
    const std::string input = entry.path().string();
    if (entry.path().filename().string().rfind("fuzz-", 0) != 0) continue;
    const int pages = CountPages(input);
    for (const std::string raw : {"", "/RAW"}) {
      SCOPED_TRACE(input + " " + raw);
      TempDir dir;
      const std::string joined = dir.File("joined.tif");
      const std::string reversed = dir.File("reversed.tif");
      std::vector<std::string> join = {input, input, joined};
      std::vector<std::string> reverse = {"/SR", "end-1", input, reversed};
      if (!raw.empty()) {
        join.push_back(raw);
        reverse.insert(reverse.begin(), raw);
      }
      // A join may stop after the first copy when that copy fails.
      ExpectToldOrWhole(RunDriver(RunCombine, join), joined, pages, 2 * pages);
      ExpectToldOrWhole(RunDriver(RunSplit, reverse), reversed, pages, pages);
    }
  }
}

}  // namespace
