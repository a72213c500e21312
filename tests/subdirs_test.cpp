// The directories a page owns beside its own (EXIF and GPS directories, the
// interoperability directory inside EXIF, the images under its SubIFD tag)
// come out with the page in every mode of both programs. What cannot be
// carried is told, ends the run with status 1, and never leaves a pointer to
// a directory that is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "pagecompare.h"
#include "split.h"

namespace {

constexpr uint32_t kPrivateEntry = 65100;    // an EXIF entry libtiff lacks
constexpr uint32_t kPrivatePointer = 65200;  // a private tag of type IFD
constexpr uint16_t kInteropIndex = 1;
constexpr char kMakerNote[] = "maker\0note\xff\x01 bytes";
// Past the end of every file written here.
constexpr uint64_t kNowhere = 0xFFFF0;

PageSpec Picture(uint8_t seed, uint32_t width = 16, uint32_t height = 8) {
  PageSpec page;
  page.width = width;
  page.height = height;
  page.seed = seed;
  page.compression = COMPRESSION_LZW;
  return page;
}

PageSpec Level(uint8_t seed, uint32_t width, uint32_t height) {
  PageSpec page = Picture(seed, width, height);
  page.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  };
  return page;
}

// Teaches the writer a tag its current directory does not know, as a file
// from elsewhere would hold it.
void Teach(TIFF* tiff, uint32_t tag, TIFFDataType type) {
  static char name[] = "Test tag";
  const TIFFFieldInfo info = {
      tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, name};
  ASSERT_EQ(TIFFMergeFieldInfo(tiff, &info, 1), 0);
}

uint64_t WriteInterop(TIFF* tiff) {
  TIFFFreeDirectory(tiff);  // libtiff would leave its entries allocated
  EXPECT_EQ(TIFFCreateEXIFDirectory(tiff), 0);
  Teach(tiff, kInteropIndex, TIFF_ASCII);
  EXPECT_TRUE(TIFFSetField(tiff, kInteropIndex, uint32_t{4}, "R98"));
  uint64_t offset = 0;
  EXPECT_TRUE(TIFFWriteCustomDirectory(tiff, &offset));
  return offset;
}

uint64_t WriteExif(TIFF* tiff, uint64_t interop) {
  TIFFFreeDirectory(tiff);  // libtiff would leave its entries allocated
  EXPECT_EQ(TIFFCreateEXIFDirectory(tiff), 0);
  EXPECT_TRUE(TIFFSetField(tiff, EXIFTAG_FNUMBER, 2.5));
  EXPECT_TRUE(TIFFSetField(tiff, EXIFTAG_EXPOSUREPROGRAM, 3));
  EXPECT_TRUE(
      TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, "2026:12:13 10:00:00"));
  EXPECT_TRUE(TIFFSetField(tiff, EXIFTAG_MAKERNOTE,
                           static_cast<int>(sizeof kMakerNote), kMakerNote));
  Teach(tiff, kPrivateEntry, TIFF_SLONG);
  const int32_t values[2] = {-7, 9};
  EXPECT_TRUE(TIFFSetField(tiff, kPrivateEntry, uint32_t{2}, values));
  // Cameras type this pointer as a LONG.
  Teach(tiff, TIFFTAG_INTEROPERABILITYIFD, TIFF_LONG);
  const uint32_t pointer = static_cast<uint32_t>(interop);
  EXPECT_TRUE(
      TIFFSetField(tiff, TIFFTAG_INTEROPERABILITYIFD, uint32_t{1}, &pointer));
  uint64_t offset = 0;
  EXPECT_TRUE(TIFFWriteCustomDirectory(tiff, &offset));
  return offset;
}

uint64_t WriteGps(TIFF* tiff) {
  TIFFFreeDirectory(tiff);  // libtiff would leave its entries allocated
  EXPECT_EQ(TIFFCreateGPSDirectory(tiff), 0);
  const uint8_t version[4] = {2, 3, 0, 0};
  EXPECT_TRUE(TIFFSetField(tiff, GPSTAG_VERSIONID, version));
  EXPECT_TRUE(TIFFSetField(tiff, GPSTAG_LATITUDEREF, "N"));
  EXPECT_TRUE(TIFFSetField(tiff, GPSTAG_ALTITUDE, 412.5));
  uint64_t offset = 0;
  EXPECT_TRUE(TIFFWriteCustomDirectory(tiff, &offset));
  return offset;
}

// Three pages: one with EXIF (holding an interoperability directory) and
// GPS directories, a pyramid of two reduced levels, a plain page. Without
// `owned` the same pages own nothing.
void WriteDocument(const std::string& path, bool big, bool owned = true) {
  TiffPtr tiff(TIFFOpen(path.c_str(), big ? "w8" : "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  if (owned) {
    const uint64_t exif = WriteExif(t, WriteInterop(t));
    const uint64_t gps = WriteGps(t);
    TIFFFreeDirectory(t);
    ASSERT_EQ(TIFFCreateDirectory(t), 0);
    WritePage(t, Picture(1));
    TIFFSetField(t, TIFFTAG_EXIFIFD, exif);
    TIFFSetField(t, TIFFTAG_GPSIFD, gps);
  } else {
    WritePage(t, Picture(1));
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
  WritePage(t, Picture(2));
  const uint64_t placeholders[2] = {};
  if (owned) TIFFSetField(t, TIFFTAG_SUBIFD, 2, placeholders);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  if (owned) {
    WritePage(t, Level(11, 8, 4));
    ASSERT_TRUE(TIFFWriteDirectory(t));
    WritePage(t, Level(12, 4, 2));
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  WritePage(t, Picture(3));
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

// A plain page, then one whose EXIF pointer leads past the end of the file,
// that holds a private tag of type IFD, and whose second SubIFD entry leads
// nowhere.
void WriteDamaged(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  WritePage(t, Picture(1));
  ASSERT_TRUE(TIFFWriteDirectory(t));
  WritePage(t, Picture(2));
  TIFFSetField(t, TIFFTAG_EXIFIFD, kNowhere);
  Teach(t, kPrivatePointer, TIFF_IFD);
  // libtiff keeps IFD entries as 64-bit values in either kind of file.
  const uint64_t pointer = 8;
  TIFFSetField(t, kPrivatePointer, uint32_t{1}, &pointer);
  const uint64_t entries[2] = {kNowhere, kNowhere};
  TIFFSetField(t, TIFFTAG_SUBIFD, 2, entries);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  WritePage(t, Level(21, 8, 4));
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

// libtiff cannot write a SubIFD tag inside a sub-image, so this file is put
// together byte by byte: a little-endian classic TIFF of 8-bit grey
// uncompressed images, each in one strip.
class NestedFile {
 public:
  // Adds an image and returns its directory's offset.
  uint32_t Add(uint32_t width, uint32_t height,
               const std::vector<uint32_t>& sub_images, uint32_t next = 0) {
    const auto data = static_cast<uint32_t>(bytes_.size());
    for (uint32_t i = 0; i < width * height; ++i)
      bytes_.push_back(static_cast<char>(data + i * 7));
    Align();
    const auto array = static_cast<uint32_t>(bytes_.size());
    if (sub_images.size() > 1)
      for (uint32_t offset : sub_images) Put(offset, 4);
    const auto directory = static_cast<uint32_t>(bytes_.size());
    const auto subs = static_cast<uint32_t>(sub_images.size());
    Put(sub_images.empty() ? 9 : 10, 2);
    Entry(256, 3, 1, width);
    Entry(257, 3, 1, height);
    Entry(258, 3, 1, 8);
    Entry(259, 3, 1, 1);
    Entry(262, 3, 1, 1);
    Entry(273, 4, 1, data);
    Entry(277, 3, 1, 1);
    Entry(278, 3, 1, height);
    Entry(279, 4, 1, width * height);
    if (subs > 0) Entry(330, 13, subs, subs == 1 ? sub_images[0] : array);
    Put(next, 4);
    return directory;
  }

  void Write(const std::string& path, uint32_t first) {
    for (int i = 0; i < 4; ++i)
      bytes_[4 + i] = static_cast<char>(first >> (8 * i));
    WriteWholeFile(path, bytes_);
  }

 private:
  void Put(uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
      bytes_.push_back(static_cast<char>(value >> (8 * i)));
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put(tag, 2);
    Put(type, 2);
    Put(count, 4);
    Put(value, 4);
  }
  void Align() {
    if (bytes_.size() % 2 != 0) bytes_.push_back('\0');
  }

  std::string bytes_ = std::string("II*\0\0\0\0\0", 8);
};

// Two pages; the first has one sub-image, which has one of its own.
void WriteNested(const std::string& path) {
  NestedFile file;
  const uint32_t deepest = file.Add(1, 1, {});
  const uint32_t sub_image = file.Add(2, 2, {deepest});
  const uint32_t second = file.Add(4, 4, {});
  file.Write(path, file.Add(4, 4, {sub_image}, second));
}

// One output file and the input pages (counted from 0) it must hold.
struct Expected {
  std::string file;
  std::vector<int> pages;
};

struct ProgramRun {
  const char* name;
  // Runs a program from `in` into `dir` and returns the files it must
  // have written.
  std::function<std::vector<Expected>(const std::string& in, const TempDir& dir,
                                      RunResult& run)>
      go;
};

const ProgramRun kRuns[] = {
    {"join",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunCombine, {in, in, dir.File("out.tif")});
       return std::vector<Expected>{{dir.File("out.tif"), {0, 1, 2, 0, 1, 2}}};
     }},
    {"join /RAW",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunCombine, {"/RAW", in, in, dir.File("out.tif")});
       return std::vector<Expected>{{dir.File("out.tif"), {0, 1, 2, 0, 1, 2}}};
     }},
    {"chunks",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunSplit, {"/C", "2", in, dir.File("part.tif")});
       return std::vector<Expected>{{dir.File("part1.tif"), {0, 1}},
                                    {dir.File("part2.tif"), {2}}};
     }},
    {"page list /RAW",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunSplit,
                       {"/RAW", "/SR", "3 2 1 2", in, dir.File("list.tif")});
       return std::vector<Expected>{{dir.File("list.tif"), {2, 1, 0, 1}}};
     }},
};

// What pagecompare finds between each output page and its input page: an
// empty text for each page that came out as it went in.
std::vector<std::string> Differences(const std::string& in,
                                     const Expected& expected) {
  std::vector<std::string> found;
  TiffPtr input = OpenForReading(in);
  TiffPtr output = OpenForReading(expected.file);
  if (!input || !output) return {"cannot open " + expected.file};
  for (size_t i = 0; i < expected.pages.size(); ++i) {
    if (i > 0 && !TIFFReadDirectory(output.get())) {
      found.push_back("page missing");
      break;
    }
    if (!TIFFSetDirectory(input.get(), static_cast<tdir_t>(expected.pages[i])))
      return {"cannot read the input"};
    found.push_back(ComparePages(input.get(), output.get()));
  }
  if (TIFFReadDirectory(output.get())) found.push_back("extra page");
  return found;
}

uint16_t SubImageCount(TIFF* tiff) {
  uint16_t count = 0;
  uint64_t* offsets = nullptr;
  return TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) ? count : 0;
}

bool Has(TIFF* tiff, uint32_t tag) {
  uint64_t offset = 0;
  return TIFFGetField(tiff, tag, &offset) == 1;
}

bool AnyMessageHas(const RunResult& run, const std::string& text) {
  for (const std::string& message : run.messages)
    if (message.find(text) != std::string::npos) return true;
  return false;
}

std::string ShowMessages(const RunResult& run) {
  std::string all;
  for (const std::string& message : run.messages) all += message + "\n";
  return all;
}

class SubDirectoriesTest : public ::testing::TestWithParam<bool> {
 protected:
  bool big() const { return GetParam(); }
  TempDir dir_;
};

// Runs every mode on `in`, whose three pages must come out whole, without
// a word.
void ExpectWholeInEveryMode(const std::string& in) {
  for (const ProgramRun& mode : kRuns) {
    SCOPED_TRACE(mode.name);
    TempDir out;
    RunResult run;
    const std::vector<Expected> files = mode.go(in, out, run);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.messages.empty()) << ShowMessages(run);
    for (const Expected& expected : files) {
      const std::vector<std::string> none(expected.pages.size());
      EXPECT_EQ(Differences(in, expected), none) << expected.file;
    }
  }
}

TEST_P(SubDirectoriesTest, ComeOutWithTheirPageInEveryMode) {
  const std::string in = dir_.File("in.tif");
  WriteDocument(in, big());
  ExpectWholeInEveryMode(in);
}

// pagecompare is what the checks above lean on: it must see what is lost.
TEST_P(SubDirectoriesTest, ComparisonSeesWhatAPageLost) {
  const std::string with = dir_.File("with.tif");
  const std::string without = dir_.File("without.tif");
  WriteDocument(with, big());
  WriteDocument(without, big(), false);
  EXPECT_EQ(
      Differences(with, {without, {0, 1, 2}}),
      (std::vector<std::string>{"EXIF directory: input present, output absent",
                                "SubIFD: input 2 sub-images, output 0", ""}));
  EXPECT_EQ(
      Differences(without, {with, {0, 1, 2}}),
      (std::vector<std::string>{"EXIF directory: input absent, output present",
                                "SubIFD: input 0 sub-images, output 2", ""}));
}

// Read back by libtiff alone, not by the comparison: the maker note byte for
// byte, the unknown entries with their type and values, the levels in order,
// and nothing of one page leaking into the next.
TEST_P(SubDirectoriesTest, EntriesAndLevelsReadBackAsWritten) {
  const std::string in = dir_.File("in.tif");
  const std::string out = dir_.File("out.tif");
  WriteDocument(in, big());
  ASSERT_EQ(RunDriver(RunSplit, {"/SR", "1 2 3", in, out}).status, 0);
  TiffPtr tiff = OpenForReading(out);
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  // Small pages make a classic output whatever the input's kind.
  EXPECT_FALSE(TIFFIsBigTIFF(t));
  uint64_t exif = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exif));
  ASSERT_TRUE(TIFFReadEXIFDirectory(t, exif));
  uint16_t size = 0;
  const char* note = nullptr;
  ASSERT_TRUE(TIFFGetField(t, EXIFTAG_MAKERNOTE, &size, &note));
  EXPECT_EQ(std::string(note, size),
            std::string(kMakerNote, sizeof kMakerNote));
  const TIFFField* entry = TIFFFindField(t, kPrivateEntry, TIFF_ANY);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(TIFFFieldDataType(entry), TIFF_SLONG);
  uint32_t count = 0;
  const int32_t* values = nullptr;
  ASSERT_TRUE(TIFFGetField(t, kPrivateEntry, &count, &values));
  EXPECT_EQ(std::vector<int32_t>(values, values + count),
            (std::vector<int32_t>{-7, 9}));
  const TIFFField* pointer =
      TIFFFindField(t, TIFFTAG_INTEROPERABILITYIFD, TIFF_ANY);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(TIFFFieldDataType(pointer), TIFF_LONG);
  uint32_t* interop = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_INTEROPERABILITYIFD, &count, &interop));
  ASSERT_TRUE(TIFFReadEXIFDirectory(t, *interop));
  const char* index = nullptr;
  ASSERT_TRUE(TIFFGetField(t, kInteropIndex, &count, &index));
  EXPECT_STREQ(index, "R98");

  ASSERT_TRUE(TIFFSetDirectory(t, 1));
  EXPECT_FALSE(Has(t, TIFFTAG_EXIFIFD));
  ASSERT_EQ(SubImageCount(t), 2);
  uint16_t ignored = 0;
  uint64_t* levels = nullptr;
  TIFFGetField(t, TIFFTAG_SUBIFD, &ignored, &levels);
  const std::vector<uint64_t> offsets(levels, levels + 2);
  for (size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_TRUE(TIFFSetSubDirectory(t, offsets[i]));
    uint32_t width = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(width, i == 0 ? 8u : 4u);
  }

  ASSERT_TRUE(TIFFSetDirectory(t, 2));
  EXPECT_FALSE(Has(t, TIFFTAG_EXIFIFD));
  EXPECT_FALSE(Has(t, TIFFTAG_GPSIFD));
  EXPECT_EQ(SubImageCount(t), 0);
  EXPECT_TRUE(TIFFLastDirectory(t));
}

INSTANTIATE_TEST_SUITE_P(Classic, SubDirectoriesTest, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(BigTiff, SubDirectoriesTest, testing::Values(true));

// Each program, each mode: what cannot be carried is left out and told, the
// run ends with 1, and the output points at nothing that is not there.
TEST(SubDirectoriesDamaged, AreLeftOutToldAndPointAtNothing) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  WriteDamaged(in);
  const std::string out = dir.File("out.tif");
  const std::vector<std::vector<std::string>> runs = {
      {"combine", in, in, out},
      {"combine", "/RAW", in, in, out},
      {"split", "/SR", "2 1", in, out},
      {"split", "/RAW", "/SR", "2 1", in, out},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const RunResult run =
        RunDriver(args[0] == "combine" ? RunCombine : RunSplit, rest);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(AnyMessageHas(run, "The EXIF directory of page 2 of " + in +
                                       " cannot be read; it was left out"))
        << ShowMessages(run);
    EXPECT_TRUE(AnyMessageHas(
        run, "Tag 65200 of page 2 of " + in + " points to a directory"));
    EXPECT_TRUE(AnyMessageHas(run, "Entry 2 of the SubIFD tag of page 2 of " +
                                       in +
                                       " leads to a directory that "
                                       "cannot be read"));
    TiffPtr tiff = OpenForReading(out);
    ASSERT_TRUE(tiff);
    int pages = 0;
    do {
      ++pages;
      TIFF* t = tiff.get();
      const bool damaged = SubImageCount(t) > 0;
      EXPECT_FALSE(Has(t, TIFFTAG_EXIFIFD));
      EXPECT_EQ(TIFFFindField(t, kPrivatePointer, TIFF_ANY), nullptr);
      if (!damaged) continue;
      EXPECT_EQ(SubImageCount(t), 1);
      uint16_t count = 0;
      uint64_t* offsets = nullptr;
      TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets);
      const uint64_t page = TIFFCurrentDirOffset(t);
      const uint64_t level = offsets[0];
      ASSERT_TRUE(TIFFSetSubDirectory(t, level));
      uint32_t width = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
      EXPECT_EQ(width, 8u);
      ASSERT_TRUE(TIFFSetSubDirectory(t, page));
    } while (TIFFReadDirectory(tiff.get()));
    EXPECT_EQ(pages, args[0] == "combine" ? 4 : 2);
  }
}

TEST(SubDirectoriesNested, AreLeftOutAndToldInsteadOfWrittenWrong) {
  TempDir dir;
  const std::string in = dir.File("nested.tif");
  WriteNested(in);
  for (const char* raw : {"", "/RAW"}) {
    SCOPED_TRACE(raw);
    std::vector<std::string> args = {in, in, dir.File("out.tif")};
    if (*raw != '\0') args.insert(args.begin(), raw);
    const RunResult run = RunDriver(RunCombine, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(AnyMessageHas(
        run, "Sub-image 1 of page 1 of " + in + " has sub-images of its own"))
        << ShowMessages(run);
    // The sub-image itself comes out; only what it nests is missing.
    EXPECT_EQ(Differences(in, {dir.File("out.tif"), {0, 1, 0, 1}}),
              (std::vector<std::string>{
                  "sub-image 1: SubIFD: input 1 sub-images, output 0", "",
                  "sub-image 1: SubIFD: input 1 sub-images, output 0", ""}));
  }
}

// Three pages; the first has a SubIFD tag of two entries, the first of
// which leads to a chain of two images. Or, `chained` false, the same three
// images each under an entry of their own.
void WriteChained(const std::string& path, bool chained) {
  NestedFile file;
  const uint32_t third = file.Add(1, 1, {});
  const uint32_t second = file.Add(2, 2, {});
  const uint32_t first = file.Add(4, 4, {}, chained ? second : 0);
  const std::vector<uint32_t> entries =
      chained ? std::vector<uint32_t>{first, third}
              : std::vector<uint32_t>{first, second, third};
  const uint32_t last = file.Add(3, 3, {});
  const uint32_t middle = file.Add(5, 5, {}, last);
  file.Write(path, file.Add(8, 8, entries, middle));
}

TEST(SubDirectoriesChained, ComeOutChainedBehindTheirEntry) {
  TempDir dir;
  const std::string in = dir.File("chained.tif");
  WriteChained(in, true);
  ExpectWholeInEveryMode(in);
  const std::string apart = dir.File("apart.tif");
  WriteChained(apart, false);
  EXPECT_EQ(
      Differences(in, {apart, {0, 1, 2}}),
      (std::vector<std::string>{
          "SubIFD: input chains of 2+1 sub-images, output 1+1+1", "", ""}));
}

}  // namespace
