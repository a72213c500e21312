// Pages copied on several threads: the output, standard output, standard
// error and exit status are those of the one-thread run, byte for byte.

#include "threads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ownedtree.h"
#include "pageworkers.h"
#include "rawdirectory.h"
#include "tifffile.h"

namespace {

// Decoded pages large enough to be handed to workers: 640x480 gray is
// 300 KiB; 1200x800 RGB is 2.7 MiB, more than one job's share, so its
// strips are spread over several workers.
PageSpec GrayLzw(uint8_t seed) {
  PageSpec page;
  page.width = 640;
  page.height = 480;
  page.compression = COMPRESSION_LZW;
  page.rows_per_strip = 16;
  page.seed = seed;
  return page;
}

PageSpec RgbLzw(uint8_t seed) {
  PageSpec page;
  page.width = 1200;
  page.height = 800;
  page.samples = 3;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = COMPRESSION_LZW;
  page.rows_per_strip = 8;
  page.seed = seed;
  page.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  };
  return page;
}

PageSpec TiledDeflate(uint8_t seed) {
  PageSpec page = GrayLzw(seed);
  page.compression = COMPRESSION_ADOBE_DEFLATE;
  page.tile_size = 64;
  return page;
}

// Overwrites the middle of strip `strip` of page `page` (from 0), or of its
// sub-image `level` (from 0) when one is given, with bytes no decoder makes
// sense of, or cuts the file short there.
void Damage(const std::string& path, int page, uint32_t strip, bool cut,
            int level = -1) {
  uint64_t offset = 0;
  uint64_t count = 0;
  {
    TiffPtr tiff = OpenForReading(path);
    ASSERT_TRUE(tiff && TIFFSetDirectory(tiff.get(), page));
    if (level >= 0) {
      uint16_t levels = 0;
      uint64_t* offsets = nullptr;
      ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_SUBIFD, &levels, &offsets));
      ASSERT_LT(level, levels);
      ASSERT_TRUE(TIFFSetSubDirectory(tiff.get(), offsets[level]));
    }
    offset = TIFFGetStrileOffset(tiff.get(), strip);
    count = TIFFGetStrileByteCount(tiff.get(), strip);
  }
  std::string bytes = ReadWholeFile(path);
  ASSERT_LE(offset + count, bytes.size());
  if (cut) {
    bytes.resize(offset + count / 2);
  } else {
    for (uint64_t i = count / 4; i < count; ++i)
      bytes[offset + i] = static_cast<char>(0xFF - (i * 37) % 251);
  }
  WriteWholeFile(path, bytes);
}

// Pages of pixels that LZW cannot shrink, so that an output grows as fast as
// its pages are decoded: 16 of them outgrow the write-behind buffer. The
// last strip of each is short.
void WriteNoisyPages(const std::string& path, int count) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  uint32_t state = 2463534242u;
  constexpr uint32_t kHeight = 470;
  constexpr uint32_t kRows = 32;
  std::vector<uint8_t> pixels(640 * kHeight);
  for (int page = 0; page < count; ++page) {
    for (uint8_t& pixel : pixels) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      pixel = static_cast<uint8_t>(state);
    }
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, 640);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, kRows);
    for (uint32_t row = 0; row < kHeight; row += kRows) {
      const uint32_t rows = std::min(kRows, kHeight - row);
      ASSERT_GT(TIFFWriteEncodedStrip(tiff.get(), row / kRows,
                                      pixels.data() + row * 640, rows * 640),
                0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
}

// Pages large enough for the workers that own other directories: the first
// an EXIF directory, written ahead of it; the second two sub-images, which
// the thread that writes copies between pages the workers prepared.
void WriteOwningPages(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  TIFFFreeDirectory(t);
  ASSERT_EQ(TIFFCreateEXIFDirectory(t), 0);
  TIFFSetField(t, EXIFTAG_FNUMBER, 2.5);
  uint64_t exif = 0;
  ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exif));
  TIFFFreeDirectory(t);
  ASSERT_EQ(TIFFCreateDirectory(t), 0);
  WritePage(t, GrayLzw(21));
  TIFFSetField(t, TIFFTAG_EXIFIFD, exif);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  WritePage(t, RgbLzw(22));
  const uint64_t placeholders[2] = {};
  TIFFSetField(t, TIFFTAG_SUBIFD, 2, placeholders);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  for (const uint8_t seed : {23, 24}) {
    PageSpec level = GrayLzw(seed);
    level.more_fields = [](TIFF* tiff) {
      TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    };
    WritePage(t, level);
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  WritePage(t, GrayLzw(25));
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

// 16-bit Deflate with a predictor, as microscopy pyramids are stored.
// 1024x1200 decodes to more than one job's share: its blocks are checked
// on several workers.
PageSpec WideDeflate(uint8_t seed, uint32_t tile_size) {
  PageSpec page = GrayLzw(seed);
  page.width = 1024;
  page.height = 1200;
  page.bits = 16;
  page.rows_per_strip = 16;
  page.tile_size = tile_size;
  page.compression = COMPRESSION_ADOBE_DEFLATE;
  page.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  };
  return page;
}

// Pages that own their reduced levels under SubIFDs: a tiled level as
// large as its page, then a smaller one in strips.
void WritePyramid(const std::string& path, int pages) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  for (int page = 0; page < pages; ++page) {
    const auto seed = static_cast<uint8_t>(80 + 3 * page);
    WritePage(t, WideDeflate(seed, 128));
    const uint64_t placeholders[2] = {};
    TIFFSetField(t, TIFFTAG_SUBIFD, 2, placeholders);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    PageSpec strips = WideDeflate(static_cast<uint8_t>(seed + 2), 0);
    strips.width = 512;
    strips.height = 600;
    for (PageSpec level :
         {WideDeflate(static_cast<uint8_t>(seed + 1), 128), strips}) {
      const auto fields = level.more_fields;
      level.more_fields = [fields](TIFF* tiff) {
        fields(tiff);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
      };
      WritePage(t, level);
      ASSERT_TRUE(TIFFWriteDirectory(t));
    }
  }
}

// One strip that decodes to more than 16 MiB: copied row by row, which
// the workers leave to the thread that writes.
PageSpec HugeStrip(uint8_t seed) {
  PageSpec page = GrayLzw(seed);
  page.width = 4096;
  page.height = 4200;
  page.rows_per_strip = 0;
  return page;
}

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // what the run left in its folder

  bool operator==(const ProgramRun&) const = default;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a program in a folder of its own, with the threads given, after the
// shell commands in `before`.
ProgramRun RunProgram(const std::string& program, const std::string& threads,
                      const std::vector<std::string>& args,
                      const std::string& before = "") {
  TempDir dir;
  std::string command = "cd " + Quoted(dir.path()) + " && " + before +
                        " FOLIOKNIT_THREADS=" + Quoted(threads) + " " + program;
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command +=
      " >" + Quoted(dir.File("stdout")) + " 2>" + Quoted(dir.File("stderr"));
  const int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadWholeFile(dir.File("stdout"));
  run.err = ReadWholeFile(dir.File("stderr"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout" && name != "stderr")
      run.files[name] = ReadWholeFile(entry.path().string());
  }
  return run;
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTiff(plain, {GrayLzw(1), RgbLzw(2), GrayLzw(3), TiledDeflate(4),
                      RgbLzw(5), GrayLzw(6)});
    WriteTiff(big_endian, {GrayLzw(7), RgbLzw(8)}, true, true);
    WriteTiff(garbled, {GrayLzw(9), GrayLzw(10), RgbLzw(11), GrayLzw(12)});
    Damage(garbled, 1, 5, false);
    Damage(garbled, 2, 40, false);
    WriteTiff(cut, {GrayLzw(13), RgbLzw(14), RgbLzw(15)});
    Damage(cut, 2, 60, true);
    WriteWholeFile(
        list, plain + "\n" + garbled + "\n" + cut + "\n" + big_endian + "\n");
  }

  // The same run with one thread and with as many as there are cores (at
  // least 2 where there are 2 cores: a machine of one core has only the one
  // thread, whatever is asked for).
  void ExpectSameOnAnyThreads(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& before = "") {
    const ProgramRun one = RunProgram(program, "1", args, before);
    const ProgramRun many = RunProgram(program, kMany, args, before);
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    EXPECT_TRUE(one.files == many.files) << "outputs differ";
    EXPECT_FALSE(one.files.empty() && one.status == 0);
  }

  TempDir dir;
  std::string plain = dir.File("plain.tif");
  std::string big_endian = dir.File("big-endian.tif");
  std::string garbled = dir.File("garbled.tif");
  std::string cut = dir.File("cut.tif");
  std::string list = dir.File("list.txt");
  const std::string knit = FOLIOKNIT_PATH;
  const std::string snip = FOLIOSNIP_PATH;
  const std::string kMany = std::to_string(AvailableCores());
};

TEST_F(ThreadsTest, JoinIsTheSameOnAnyThreads) {
  for (const std::string& damaged : {plain, garbled, cut})
    ExpectSameOnAnyThreads(knit, {plain, damaged, "out.tif"});
  ExpectSameOnAnyThreads(knit, {"/L", list, "out.tif"});
  ExpectSameOnAnyThreads(knit, {"/RAW", "/L", list, "out.tif"});
}

TEST_F(ThreadsTest, OwnedDirectoriesAndHugeStripsAreTheSameOnAnyThreads) {
  const std::string owning = dir.File("owning.tif");
  WriteOwningPages(owning);
  const std::string huge = dir.File("huge.tif");
  WriteTiff(huge, {GrayLzw(31), HugeStrip(32), GrayLzw(33)});
  ExpectSameOnAnyThreads(knit, {owning, huge, "out.tif"});
  ExpectSameOnAnyThreads(snip, {"/C", "1", owning, "part.tif"});
  ExpectSameOnAnyThreads(snip, {"/SR", "3 2 1", owning, "list.tif"});
}

// The levels' blocks are checked on the workers: damage in a tile that a
// later job checks, in the first tile, or a level cut short is told as on
// one thread.
TEST_F(ThreadsTest, PyramidLevelsAreTheSameOnAnyThreads) {
  const std::string sound = dir.File("sound.tif");
  const std::string damaged = dir.File("damaged.tif");
  const std::string cut_level = dir.File("cut-level.tif");
  WritePyramid(sound, 2);
  WritePyramid(damaged, 2);
  Damage(damaged, 0, 70, false, 0);
  Damage(damaged, 1, 0, false, 0);
  WritePyramid(cut_level, 2);
  Damage(cut_level, 1, 70, true, 0);
  const ProgramRun one = RunProgram(knit, "1", {sound, damaged, "out.tif"});
  EXPECT_EQ(one.status, 1);
  for (const char* level : {"sub-image 1 of page 1", "sub-image 1 of page 2"})
    EXPECT_NE(one.err.find("Could not read 1 of the 80 tiles of " +
                           std::string(level)),
              std::string::npos)
        << one.err;
  ExpectSameOnAnyThreads(knit, {sound, damaged, "out.tif"});
  ExpectSameOnAnyThreads(knit, {damaged, cut_level, "out.tif"});
  ExpectSameOnAnyThreads(snip, {"/SR", "2 1", damaged, "list.tif"});
}

TEST_F(ThreadsTest, SplitIsTheSameOnAnyThreads) {
  for (const std::string& input : {plain, garbled, cut, big_endian}) {
    SCOPED_TRACE(input);
    ExpectSameOnAnyThreads(snip, {"/C", "1", input, "part.tif"});
    ExpectSameOnAnyThreads(snip, {"/C", "2", input, "part.tif"});
    ExpectSameOnAnyThreads(snip, {"/SR", "end-1 2 2 1", input, "list.tif"});
    ExpectSameOnAnyThreads(snip, {"/SR", "3 9 1", input, "list.tif"});
  }
}

// A file size limit fails the output's writes from a given byte on, like a
// disk that fills: when the output is created, in the middle of a page's
// blocks, in a directory. The signal it sends is ignored, so that the
// writes fail.
TEST_F(ThreadsTest, FailingOutputIsTheSameOnAnyThreads) {
  const std::string noisy = dir.File("noisy.tif");
  WriteNoisyPages(noisy, 16);
  for (const int blocks : {0, 1, 2000, 6000, 9000}) {  // of 512 bytes
    SCOPED_TRACE(blocks);
    const std::string before =
        "ulimit -f " + std::to_string(blocks) + " && trap '' XFSZ &&";
    ExpectSameOnAnyThreads(knit, {noisy, garbled, "out.tif"}, before);
    ExpectSameOnAnyThreads(snip, {"/C", "9", noisy, "part.tif"}, before);
    ExpectSameOnAnyThreads(snip, {"/SR", "end-1", noisy, "list.tif"}, before);
  }
}

// A count is at most the cores here; a number too large for any count
// asks for as many as there are.
TEST(ThreadCountTest, WholeNumbersOfAtLeastOneUpToTheCores) {
  struct Case {
    const char* value;
    unsigned cores;
    std::optional<unsigned> count;  // nothing: refused
    bool capped;
  };
  const Case cases[] = {
      {nullptr, 2, 2, false},
      {"", 2, 2, false},
      {nullptr, 1, 1, false},
      {"1", 2, 1, false},
      {"2", 2, 2, false},
      {"007", 8, 7, false},
      {"12", 16, 12, false},
      {"3", 2, 2, true},
      {"1000", 2, 2, true},
      {"2", 1, 1, true},
      {"4294967295", 2, 2, true},
      {"4294967296", 2, 2, true},
      {"99999999999999999999", 4, 4, true},
      {"0", 2, std::nullopt, false},
      {"-2", 2, std::nullopt, false},
      {"+2", 2, std::nullopt, false},
      {"2x", 2, std::nullopt, false},
      {" 2", 2, std::nullopt, false},
      {"1.5", 2, std::nullopt, false},
      {"four", 2, std::nullopt, false},
      {"99999999999999999999x", 2, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? Quoted(c.value) : "unset");
    const std::optional<ThreadChoice> choice = ThreadCount(c.value, c.cores);
    ASSERT_EQ(choice.has_value(), c.count.has_value());
    if (!choice) continue;
    EXPECT_EQ(choice->count, *c.count);
    EXPECT_EQ(choice->capped, c.capped);
  }
}

TEST(ThreadCountTest, WrongCountEndsTheRunWithStatusTwo) {
  TempDir dir;
  const std::string input = dir.File("in.tif");
  WriteTiff(input, {GrayLzw(1)});
  for (const char* wrong : {"0", "many", " "}) {
    const ProgramRun run =
        RunProgram(FOLIOKNIT_PATH, wrong, {input, input, "out.tif"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "Folioknit: FOLIOKNIT_THREADS must be a whole number of "
              "at least 1, not \"" +
                  std::string(wrong) + "\"\n");
    EXPECT_TRUE(run.files.empty());
  }
}

// More threads than cores are told once, and change nothing else; an empty
// value is no value.
TEST(ThreadCountTest, MoreThanTheCoresAreToldOnce) {
  TempDir dir;
  const std::string input = dir.File("in.tif");
  WriteTiff(input, {RgbLzw(1), GrayLzw(2), RgbLzw(3)});
  const unsigned cores = AvailableCores();
  const std::string are =
      cores == 1 ? " core here; 1 is used"
                 : " cores here; " + std::to_string(cores) + " are used";
  const ProgramRun one =
      RunProgram(FOLIOKNIT_PATH, "1", {input, input, "out.tif"});
  ASSERT_EQ(one.status, 0) << one.err;
  for (const std::string& asked :
       {std::string("1000"), std::string("4294967296"), std::string(),
        std::to_string(cores)}) {
    SCOPED_TRACE(Quoted(asked));
    const ProgramRun run =
        RunProgram(FOLIOKNIT_PATH, asked, {input, input, "out.tif"});
    const bool told = asked.size() > 0 && asked != std::to_string(cores);
    EXPECT_EQ(run.err, told ? "Folioknit: FOLIOKNIT_THREADS=" + asked +
                                  " is more than the " + std::to_string(cores) +
                                  are + "\n"
                            : one.err);
    EXPECT_EQ(run.status, one.status);
    EXPECT_EQ(run.out, one.out);
    EXPECT_TRUE(run.files == one.files);
  }
}

// The identity above holds trivially if no page ever reaches a worker: the
// engine must hand out the blocks of a large re-encoded page, and those of
// a page decoded only to be checked, and only those.
TEST(PageWorkersTest, LargeEncodedOrCheckedPagesAreSharedOut) {
  TempDir dir;
  const std::string input = dir.File("in.tif");
  PageSpec small = GrayLzw(1);
  small.width = small.height = 64;
  PageSpec uncompressed = GrayLzw(2);
  uncompressed.compression = COMPRESSION_NONE;
  WriteTiff(input,
            {RgbLzw(3), small, uncompressed, GrayLzw(4), TiledDeflate(5)});
  // Workers need files opened the way the programs open them.
  TiffFile reader = TiffFile::OpenInput(input);
  const std::string output = dir.File("out.tif");
  ASSERT_TRUE(reader);
  PageWorkers workers(2);
  enum class Shared { kNo, kEncoded, kChecked };
  const std::vector<Shared> shared = {Shared::kEncoded, Shared::kNo,
                                      Shared::kNo, Shared::kEncoded,
                                      Shared::kChecked};
  for (size_t page = 0; page < shared.size(); ++page) {
    SCOPED_TRACE(page + 1);
    ASSERT_TRUE(TIFFSetDirectory(reader.get(), static_cast<tdir_t>(page)));
    BlockWork* work =
        workers.Start(reader.get(), PageLabel{input, page + 1}, output, "w");
    EXPECT_EQ(work != nullptr, shared[page] != Shared::kNo);
    if (work == nullptr) continue;
    const PreparedBlock* first = work->Prepared(0);
    ASSERT_NE(first, nullptr);
    if (shared[page] == Shared::kEncoded) {
      EXPECT_GT(first->read, 0);
      EXPECT_FALSE(first->encoded.empty());
    } else {
      EXPECT_TRUE(first->decodes);
      EXPECT_TRUE(first->encoded.empty());
    }
    workers.Done();
  }
}

// The checks of a page's levels are made by the workers, block for block
// what the writer would find: the tiled level's damaged tile in its
// second job, with libtiff's words for it; the other level sound.
TEST(PageWorkersTest, OwnedLevelsAreCheckedByTheWorkers) {
  TempDir dir;
  const std::string input = dir.File("in.tif");
  WritePyramid(input, 1);
  Damage(input, 0, 70, false, 0);
  TiffFile reader = TiffFile::OpenInput(input);
  ASSERT_TRUE(reader);
  const std::optional<RawDirectory> stored =
      RawFile(reader.get()).ReadDirectory(TIFFCurrentDirOffset(reader.get()));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(CheckedImagesOwned(reader.get(), *stored,
                                 TIFFCurrentDirOffset(reader.get()),
                                 CopyMode::kRaw, {})
                  .empty());
  const std::vector<CheckedImage> images = CheckedImagesOwned(
      reader.get(), *stored, TIFFCurrentDirOffset(reader.get()),
      CopyMode::kReencode, {});
  ASSERT_EQ(images.size(), 2u);
  PageWorkers workers(2);
  workers.CheckOwned(reader.get(), images);
  OwnedChecks& checks = *workers.owned_checks();
  for (const CheckedImage& image : images) {
    SCOPED_TRACE(image.tiled ? "tiles" : "strips");
    EXPECT_FALSE(checks.Take(image.offset, image.blocks + 1, image.tiled));
    const std::optional<CheckOutcome> outcome =
        checks.Take(image.offset, image.blocks, image.tiled);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->undecodable);
    EXPECT_EQ(*outcome->undecodable, image.tiled ? 1u : 0u);
    EXPECT_EQ(outcome->notes.empty(), !image.tiled);
    // Taken once: the copy of another page checks its own.
    EXPECT_FALSE(checks.Take(image.offset, image.blocks, image.tiled));
  }
}

// How a run interrupted once its output changed size ended.
struct Interrupted {
  bool signalled = false;  // the signal was sent while the run was alive
  int status = 0;          // as waitpid gave it
};

// Runs folioknit on args and sends it `signal_number` the moment the file
// `watched` changes size.
Interrupted InterruptWhenResized(const std::vector<std::string>& args,
                                 const std::string& threads,
                                 const std::string& watched,
                                 int signal_number) {
  struct stat before {};
  stat(watched.c_str(), &before);
  const pid_t child = fork();
  if (child == 0) {
    setenv("FOLIOKNIT_THREADS", threads.c_str(), 1);
    // A shell runs background commands with SIGINT ignored.
    signal(SIGINT, SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(FOLIOKNIT_PATH)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Interrupted run;
  while (waitpid(child, &run.status, WNOHANG) == 0) {
    struct stat now {};
    if (!run.signalled && stat(watched.c_str(), &now) == 0 &&
        now.st_size != before.st_size) {
      run.signalled = kill(child, signal_number) == 0;
    }
  }
  return run;
}

// A page under a codec whose compressed bytes are kept once decoding
// found them sound. The 16-bit pages decode to more than one job's share,
// so that their strips are checked on several workers.
struct CheckedCodec {
  const char* name;
  PageSpec page;
};

std::vector<CheckedCodec> CheckedCodecs() {
  PageSpec wide = GrayLzw(50);
  wide.width = 1024;
  wide.height = 1200;
  wide.bits = 16;
  wide.rows_per_strip = 16;
  wide.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  };
  PageSpec gray = GrayLzw(51);
  gray.width = 1024;
  gray.height = 480;
  PageSpec bilevel = gray;  // JBIG takes a page in one strip
  bilevel.bits = 1;
  bilevel.width = 2048;
  bilevel.rows_per_strip = 0;
  bilevel.photometric = PHOTOMETRIC_MINISWHITE;
  PageSpec log = gray;
  log.bits = 16;
  log.photometric = PHOTOMETRIC_LOGL;
  log.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_16BIT);
  };
  PageSpec tiled = wide;
  tiled.tile_size = 128;
  std::vector<CheckedCodec> codecs = {
      {"Deflate", wide}, {"Adobe Deflate, tiles", tiled},
      {"ZSTD", wide},    {"LZMA", gray},
      {"JBIG", bilevel}, {"PixarLog", gray},
      {"LERC", gray},    {"SGILog", log}};
  const uint16_t compressions[] = {
      COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD,
      COMPRESSION_LZMA,    COMPRESSION_JBIG,          COMPRESSION_PIXARLOG,
      COMPRESSION_LERC,    COMPRESSION_SGILOG};
  for (size_t i = 0; i < codecs.size(); ++i)
    codecs[i].page.compression = compressions[i];
  return codecs;
}

// Pages that are decoded only to be checked come out the same on any
// thread count, whether sound or damaged in a strip that a later job
// checks, or cut short.
TEST_F(ThreadsTest, CheckedCodecsAreTheSameOnAnyThreads) {
  int told = 0;
  for (const CheckedCodec& codec : CheckedCodecs()) {
    SCOPED_TRACE(codec.name);
    if (!TIFFIsCODECConfigured(codec.page.compression)) continue;
    const std::string sound = dir.File("sound.tif");
    const std::string damaged = dir.File("damaged.tif");
    std::vector<PageSpec> pages(3, codec.page);
    for (size_t i = 0; i < pages.size(); ++i)
      pages[i].seed = static_cast<uint8_t>(60 + i);
    WriteTiff(sound, pages);
    WriteTiff(damaged, pages);
    uint32_t blocks = 0;
    {
      TiffPtr tiff = OpenForReading(damaged);
      ASSERT_TRUE(tiff);
      blocks = TIFFIsTiled(tiff.get()) ? TIFFNumberOfTiles(tiff.get())
                                       : TIFFNumberOfStrips(tiff.get());
    }
    Damage(damaged, 1, blocks - 1 - blocks / 8, false);
    ExpectSameOnAnyThreads(knit, {sound, damaged, "out.tif"});
    ExpectSameOnAnyThreads(snip, {"/SR", "3 2 1", damaged, "list.tif"});
    const ProgramRun one = RunProgram(knit, "1", {sound, damaged, "out.tif"});
    if (one.status == 1) ++told;
    Damage(damaged, 2, 0, true);
    ExpectSameOnAnyThreads(knit, {damaged, sound, "out.tif"});
  }
  // The damage is found, at least under the Deflate codecs.
  EXPECT_GE(told, 2);
}

// A checked page cut short in its middle: every strip after the cut fails
// to read, in later jobs too, and libtiff names in its messages the row its
// handle decoded last, which the copy must not make depend on the threads.
TEST_F(ThreadsTest, CheckedPageCutShortIsTheSameOnAnyThreads) {
  const std::string short_page =
      (std::filesystem::path(__FILE__).parent_path() / "data" /
       "tifffile_cut.tif")
          .string();
  ExpectSameOnAnyThreads(snip, {"/SR", "1-end", short_page, "out.tif"});
  ExpectSameOnAnyThreads(knit, {plain, short_page, "out.tif"});
}

// The stored bytes of strip `strip` of page `page` (from 0) of a file of
// pages whose bits are stored in their usual order.
std::string StoredStrip(const std::string& path, tdir_t page, uint32_t strip) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff || !TIFFSetDirectory(tiff.get(), page)) return {};
  const uint64_t offset = TIFFGetStrileOffset(tiff.get(), strip);
  const uint64_t size = TIFFGetStrileByteCount(tiff.get(), strip);
  const std::string bytes = ReadWholeFile(path);
  return offset + size <= bytes.size() ? bytes.substr(offset, size) : "";
}

// A strip with 40 bytes overwritten in its middle: decoders read past such
// damage, the fax ones with warnings at most, and what they make of it,
// encoded again, is other bytes than stored, which another reader may
// still read better. The stored bytes are written, on any thread count.
TEST_F(ThreadsTest, StripDamagedInTheMiddleKeepsItsStoredBytes) {
  for (const uint16_t compression :
       {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_LZW,
        COMPRESSION_ADOBE_DEFLATE}) {
    SCOPED_TRACE(compression);
    PageSpec page = GrayLzw(50);
    page.compression = compression;
    page.rows_per_strip = 0;
    if (compression != COMPRESSION_LZW &&
        compression != COMPRESSION_ADOBE_DEFLATE) {
      page.bits = 1;
      page.photometric = PHOTOMETRIC_MINISWHITE;
      page.width = 1728;
      page.height = 400;
    }
    const std::string damaged = dir.File("damaged.tif");
    WriteTiff(damaged, {page, GrayLzw(51)});
    const std::string stored = StoredStrip(damaged, 0, 0);
    ASSERT_GT(stored.size(), 200u);
    std::string bytes = ReadWholeFile(damaged);
    const uint64_t middle = bytes.find(stored) + stored.size() / 2;
    bytes.replace(middle, 400, 400, '\x55');
    WriteWholeFile(damaged, bytes);
    const std::string kept = StoredStrip(damaged, 0, 0);
    ExpectSameOnAnyThreads(knit, {damaged, plain, "out.tif"});
    const ProgramRun run = RunProgram(knit, kMany, {damaged, plain, "out.tif"});
    const std::string out = dir.File("out.tif");
    WriteWholeFile(out, run.files.at("out.tif"));
    EXPECT_TRUE(StoredStrip(out, 0, 0) == kept);
    EXPECT_EQ(StoredStrip(out, 1, 0), StoredStrip(damaged, 1, 0));
    // A decoder tells of each row it stumbles on: a few lines of each
    // kind, then how many more, for the strip and page they are about.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 6) << run.err;
  }
}

// A second hard link makes the new content be copied into the old file.
// The signals that end a run wait for that copy, on any thread count: the
// file is old or new, never part of each. Workers are busy with the LZW
// pages; the plain page makes the copy long enough to be hit.
TEST_F(ThreadsTest, InterruptedCopyIntoAnOldFileLeavesItWhole) {
  const std::string input = dir.File("input.tif");
  PageSpec plain_page = GrayLzw(40);
  plain_page.compression = COMPRESSION_NONE;
  plain_page.width = 6000;
  plain_page.height = 5000;
  WriteTiff(input, {GrayLzw(41), RgbLzw(42), plain_page, RgbLzw(43)});
  const std::vector<std::string> args = {input, plain, dir.File("out.tif")};
  const ProgramRun whole = RunProgram(knit, "1", {input, plain, "out.tif"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string fresh = whole.files.at("out.tif");
  const std::string old = ReadWholeFile(plain);
  const std::string link = dir.File("link.tif");
  ASSERT_EQ(::link(plain.c_str(), link.c_str()), 0);
  int landed = 0;
  for (const std::string& threads : {std::string("1"), kMany}) {
    for (const int signal_number :
         {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM}) {
      SCOPED_TRACE(threads + " threads, signal " +
                   std::to_string(signal_number));
      WriteWholeFile(args.back(), old);
      std::filesystem::remove(link);
      ASSERT_EQ(::link(args.back().c_str(), link.c_str()), 0);
      const Interrupted run =
          InterruptWhenResized(args, threads, args.back(), signal_number);
      const std::string now = ReadWholeFile(args.back());
      EXPECT_TRUE(now == old || now == fresh)
          << "a file of " << now.size() << " bytes";
      EXPECT_TRUE(ReadWholeFile(link) == now);
      if (run.signalled && WIFSIGNALED(run.status)) {
        EXPECT_EQ(WTERMSIG(run.status), signal_number);
        ++landed;
      }
    }
  }
  // Runs that ended before the signal came show nothing.
  EXPECT_GT(landed, 0);
}

// Pages of one strip that decodes to nearly 16 MiB, each about 13 MB
// stored: gray levels that rise across the page, with noise LZW cannot
// take out.
void WriteBigStrips(const std::string& path, int count) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  constexpr uint32_t kWidth = 4096;
  constexpr uint32_t kHeight = 4000;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
  uint32_t state = 2463534242u;
  for (int page = 0; page < count; ++page) {
    for (size_t i = 0; i < pixels.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      pixels[i] = static_cast<uint8_t>((i % kWidth) / 16 + (state & 3));
    }
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, kHeight);
    ASSERT_GT(TIFFWriteEncodedStrip(tiff.get(), 0, pixels.data(),
                                    static_cast<tmsize_t>(pixels.size())),
              0);
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
}

struct MeasuredRun {
  ProgramRun run;
  long max_rss_kb = 0;
};

// Runs a program in a folder of its own with the threads given and, when
// address_space is not 0, that limit on its memory (RLIMIT_AS). The files
// it leaves are told by their digests.
MeasuredRun RunMeasured(const std::string& program, const std::string& threads,
                        const std::vector<std::string>& args,
                        rlim_t address_space = 0) {
  TempDir dir;
  const std::string out = dir.File("stdout");
  const std::string err = dir.File("stderr");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{address_space, address_space};
    if (chdir(dir.path().c_str()) != 0 ||
        (address_space > 0 && setrlimit(RLIMIT_AS, &limit) != 0))
      _exit(126);
    setenv("FOLIOKNIT_THREADS", threads.c_str(), 1);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  MeasuredRun measured;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return measured;
  measured.max_rss_kb = usage.ru_maxrss;
  ProgramRun& run = measured.run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  // Only a digest of each file: a forked child's peak counts the memory
  // of this process.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout" && name != "stderr") {
      run.files[name] = std::to_string(
          std::hash<std::string>{}(ReadWholeFile(entry.path().string())));
    }
  }
  return measured;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Strips of nearly 16 MiB, copied with as many threads as are asked for,
// whatever the cores: workers take no more memory than one budget.
class BigStripsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    WriteBigStrips(input, 10);
  }
  TempDir dir;
  std::string input = dir.File("big.tif");
};

// Short of memory, a run on several threads ends as the run on one does,
// down to limits where one thread has little to spare.
TEST_F(BigStripsTest, ShortMemoryEndsAsOnOneThread) {
  const std::vector<std::string> args = {"/SR", "1-3", input, "part.tif"};
  int whole = 0;
  for (const rlim_t megabytes : {300, 150, 100}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const rlim_t limit = megabytes << 20;
    const ProgramRun one = RunMeasured(FOLIOSNIP_PATH, "1", args, limit).run;
    if (one.status != 0) continue;  // too little even for one thread
    ++whole;
    for (const char* threads : {"", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const ProgramRun many =
          RunMeasured(FOLIOSNIP_PATH, threads, args, limit).run;
      EXPECT_EQ(many.status, one.status) << many.err;
      EXPECT_EQ(many.out, one.out);
      EXPECT_TRUE(many.files == one.files) << "outputs differ";
    }
  }
  EXPECT_GE(whole, 2);
}

// Pages of one strip of a megabyte, under limits on the address space from
// the least one thread copies them within: the default thread count writes
// the same files there too (from 2 MiB above it on, what the system keeps
// of the threads' memory once they end), but for at most two limits where
// it tells that it ran short; the threads' stacks alone once took 16 MiB
// and left the writer short of its buffers everywhere.
TEST(ShortMemoryTest, DefaultThreadsCopyWhereOneThreadDoes) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's memory is not the program's";
  TempDir dir;
  const std::string input = dir.File("scans.tif");
  std::vector<PageSpec> pages = NumberedPages(12, 60);
  for (PageSpec& page : pages) {
    page.width = 2480;
    page.height = 3508;
    page.bits = 1;
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = COMPRESSION_LZW;
  }
  WriteTiff(input, pages);
  const std::vector<std::string> args = {"/SR", "1-end", input, "part.tif"};
  rlim_t least = 0;
  ProgramRun one;
  for (rlim_t megabytes = 6; megabytes <= 64 && least == 0; ++megabytes) {
    one = RunMeasured(FOLIOSNIP_PATH, "1", args, megabytes << 20).run;
    if (one.status == 0) least = megabytes;
  }
  ASSERT_NE(least, 0u) << one.err;
  SCOPED_TRACE("one thread from " + std::to_string(least) + " MiB");
  int short_runs = 0;
  for (rlim_t megabytes = least + 2; megabytes <= least + 24; megabytes += 2) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    const ProgramRun many =
        RunMeasured(FOLIOSNIP_PATH, "", args, megabytes << 20).run;
    // Just above one thread's least, the threads may still leave the
    // writer short of its buffers at one limit or two, depending on
    // timing: that must be told, and cost the output, never a page.
    if (many.status != 0) {
      EXPECT_EQ(many.status, 1);
      EXPECT_NE(many.err.find("Could not write page"), std::string::npos)
          << many.err;
      ++short_runs;
      continue;
    }
    EXPECT_TRUE(many.files == one.files) << "outputs differ";
  }
  EXPECT_LE(short_runs, 2);
}

// Peak memory on eight threads stays within 64 MiB of one thread's.
TEST_F(BigStripsTest, MemoryOnManyThreadsStaysNearOneThreads) {
  const std::vector<std::string> args = {"/SR", "1-end", input, "part.tif"};
  const MeasuredRun one = RunMeasured(FOLIOSNIP_PATH, "1", args);
  ASSERT_EQ(one.run.status, 0) << one.run.err;
  const MeasuredRun eight = RunMeasured(FOLIOSNIP_PATH, "8", args);
  ASSERT_EQ(eight.run.status, 0) << eight.run.err;
  EXPECT_TRUE(eight.run.files == one.run.files);
  EXPECT_LE(eight.max_rss_kb, one.max_rss_kb + 64 * 1024)
      << "one thread: " << one.max_rss_kb << " KB";
}

}  // namespace
