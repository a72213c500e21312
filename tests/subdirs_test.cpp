// The directories a page owns beside its own (EXIF, GPS and
// interoperability directories, the images under its SubIFD tag, private
// directories, wherever in the tree they hang) come out with the page in
// every mode of both programs, in the structure they had. What cannot be
// carried is told, ends the run with status 1, costs only itself, and never
// leaves a pointer to a directory that is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "makernote.h"
#include "pagecompare.h"
#include "rawdirectory.h"
#include "split.h"
#include "tiffbuilder.h"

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
    ++images_;
    for (uint32_t i = 0; i < width * height; ++i)
      bytes_.push_back(static_cast<char>(images_ * 31 + i * 7));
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
  uint32_t images_ = 0;  // pixels differ from image to image
};

// Three pages; the first has one sub-image, which has one of its own.
void WriteNested(const std::string& path) {
  NestedFile file;
  const uint32_t deepest = file.Add(1, 1, {});
  const uint32_t sub_image = file.Add(2, 2, {deepest});
  const uint32_t third = file.Add(4, 4, {});
  const uint32_t second = file.Add(4, 4, {}, third);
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
    {"chunks /RAW",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunSplit, {"/RAW", "/C", "1", in, dir.File("p.tif")});
       return std::vector<Expected>{{dir.File("p1.tif"), {0}},
                                    {dir.File("p2.tif"), {1}},
                                    {dir.File("p3.tif"), {2}}};
     }},
    {"page list",
     [](const std::string& in, const TempDir& dir, RunResult& run) {
       run = RunDriver(RunSplit, {"/SR", "end-1", in, dir.File("list.tif")});
       return std::vector<Expected>{{dir.File("list.tif"), {2, 1, 0}}};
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
      (std::vector<std::string>{"EXIF: input present, output absent",
                                "SubIFD: input present, output absent", ""}));
  EXPECT_EQ(
      Differences(without, {with, {0, 1, 2}}),
      (std::vector<std::string>{"EXIF: input absent, output present",
                                "SubIFD: input absent, output present", ""}));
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
    for (const char* tag : {"34665", "65200", "330"})
      EXPECT_TRUE(AnyMessageHas(run, std::string("Tag ") + tag +
                                         " of page 2 of " + in +
                                         " leads to a directory that cannot "
                                         "be read; it was left out"))
          << tag << "\n"
          << ShowMessages(run);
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

TEST(SubDirectoriesNested, ComeOutNested) {
  TempDir dir;
  const std::string in = dir.File("nested.tif");
  WriteNested(in);
  ExpectWholeInEveryMode(in);
  // The comparison sees a nested sub-image go missing.
  const std::string flat = dir.File("flat.tif");
  NestedFile file;
  file.Add(1, 1, {});
  const uint32_t sub_image = file.Add(2, 2, {});
  const uint32_t third = file.Add(4, 4, {});
  const uint32_t second = file.Add(4, 4, {}, third);
  file.Write(flat, file.Add(4, 4, {sub_image}, second));
  EXPECT_EQ(Differences(in, {flat, {0, 1, 2}}),
            (std::vector<std::string>{
                "SubIFD: SubIFD: input present, output absent", "", ""}));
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
      (std::vector<std::string>{"SubIFD: input 2 pointers, output 3", "", ""}));
}

// ---- Layouts from other writers, put together byte by byte ----

constexpr uint16_t kVendorPointer = 65100;  // a private tag typed IFD
constexpr uint16_t kVendorInner = 65101;
constexpr uint16_t kGlobalParameters = 400;
constexpr uint16_t kVendorValue = 65110;
constexpr uint16_t kExifVersion = 36864;
constexpr uint16_t kMakerModel = 6;  // where a camera keeps its model
constexpr uint16_t kMakerFirmware = 7;

struct Layout {
  const char* name;
  // Writes three pages into `path`.
  void (*write)(const std::string& path, bool big, bool big_endian);
};

uint16_t PointerType(bool big) { return big ? TIFF_IFD8 : TIFF_IFD; }

// Sub-images with sub-images of their own; a pyramid as tifffile writes
// one, each level listed under the SubIFD tag and chained behind the one
// before.
void WriteSubImages(const std::string& path, bool big, bool big_endian) {
  TiffBuilder b(big, big_endian);
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  const int page3 = b.Directory();
  const int level = b.Directory();
  const int nested = b.Directory();
  const int half = b.Directory();
  const int quarter = b.Directory();
  b.Image(page1, 8, 8, 1);
  b.Image(page2, 8, 8, 2);
  b.Image(page3, 8, 8, 3);
  b.Image(level, 4, 4, 4);
  b.Image(nested, 2, 2, 5);
  b.Image(half, 4, 4, 6);
  b.Image(quarter, 2, 2, 7);
  b.Pointers(page1, TIFFTAG_SUBIFD, TIFF_LONG, {level});
  b.Pointers(level, TIFFTAG_SUBIFD, TIFF_IFD, {nested});
  b.Pointers(page3, TIFFTAG_SUBIFD, PointerType(big), {half, quarter});
  b.Chain(half, quarter);
  b.Write(path, {page1, page2, page3});
}

// A GPS pointer inside EXIF, typed LONG on one page and IFD on another;
// interoperability pointers in EXIF, in GPS and in the page itself.
void WritePointersInExif(const std::string& path, bool big, bool big_endian) {
  TiffBuilder b(big, big_endian);
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  const int page3 = b.Directory();
  for (const int page : {page1, page2, page3}) b.Image(page, 8, 8, 10);
  const int exif1 = b.Directory();
  const int gps1 = b.Directory();
  const int interop1 = b.Directory();
  b.Numbers(exif1, 33434, TIFF_RATIONAL, {10, 600});  // ExposureTime
  b.Bytes(exif1, kExifVersion, TIFF_UNDEFINED, "0231");
  b.Pointers(exif1, TIFFTAG_GPSIFD, TIFF_LONG, {gps1});
  b.Pointers(exif1, TIFFTAG_INTEROPERABILITYIFD, TIFF_LONG, {interop1});
  b.Bytes(gps1, 1, TIFF_ASCII, std::string("N\0", 2));
  b.Numbers(gps1, 2, TIFF_RATIONAL, {52, 1, 31, 1, 3497300819, 231250095});
  b.Bytes(interop1, 1, TIFF_ASCII, std::string("R98\0", 4));
  b.Pointers(page1, TIFFTAG_EXIFIFD, TIFF_LONG, {exif1});
  const int exif2 = b.Directory();
  const int gps2 = b.Directory();
  const int interop2 = b.Directory();
  b.Bytes(exif2, kExifVersion, TIFF_UNDEFINED, "0230");
  b.Pointers(exif2, TIFFTAG_GPSIFD, PointerType(big), {gps2});
  b.Numbers(gps2, 6, TIFF_RATIONAL, {4125, 10});  // GPSAltitude
  b.Pointers(gps2, TIFFTAG_INTEROPERABILITYIFD, TIFF_LONG, {interop2});
  b.Bytes(interop2, 1, TIFF_ASCII, std::string("THM\0", 4));
  b.Pointers(page2, TIFFTAG_EXIFIFD, TIFF_IFD, {exif2});
  const int interop3 = b.Directory();
  b.Bytes(interop3, 2, TIFF_UNDEFINED, "0100");
  b.Pointers(page3, TIFFTAG_INTEROPERABILITYIFD, TIFF_LONG, {interop3});
  b.Write(path, {page1, page2, page3});
}

// A vendor's directories under private IFD-typed tags: one nesting another,
// and one tag leading to two; global parameters under a LONG.
void WritePrivateDirectories(const std::string& path, bool big,
                             bool big_endian) {
  TiffBuilder b(big, big_endian);
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  const int page3 = b.Directory();
  for (const int page : {page1, page2, page3}) b.Image(page, 8, 8, 20);
  const int outer = b.Directory();
  const int inner = b.Directory();
  b.Numbers(outer, kVendorValue, TIFF_SRATIONAL, {uint32_t(-7), 3});
  b.Numbers(outer, kVendorValue + 1, TIFF_SSHORT, {uint16_t(-2), 5, 9});
  b.Bytes(outer, kVendorValue + 2, TIFF_ASCII, std::string("vendor\0", 7));
  b.Numbers(outer, kVendorValue + 3, TIFF_DOUBLE, {0x400921FB54442D18});
  b.Pointers(outer, kVendorInner, PointerType(big), {inner});
  b.Numbers(inner, kVendorValue, TIFF_LONG, {1, 2, 3, 4});
  b.Pointers(page1, kVendorPointer, PointerType(big), {outer});
  const int first = b.Directory();
  const int second = b.Directory();
  b.Numbers(first, kVendorValue, TIFF_SHORT, {1});
  b.Numbers(second, kVendorValue, TIFF_SHORT, {2});
  b.Pointers(page2, kVendorPointer, TIFF_IFD, {first, second});
  // TIFF/FX's global parameters, which writers type as LONG.
  const int global = b.Directory();
  b.Numbers(global, 401, TIFF_LONG, {3});
  b.Pointers(page3, kGlobalParameters, TIFF_LONG, {global});
  b.Write(path, {page1, page2, page3});
}

// Maker notes whose texts are addressed from the start of the file, as most
// cameras write them, and from the start of the note.
void WriteMakerNotes(const std::string& path, bool big, bool big_endian) {
  TiffBuilder b(big, big_endian);
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  const int page3 = b.Directory();
  for (const int page : {page1, page2, page3}) b.Image(page, 8, 8, 30);
  const int exif1 = b.Directory();
  b.Bytes(exif1, 271, TIFF_ASCII, std::string("Maker\0", 6));
  b.MakerNote(exif1, true,
              {{1, std::string("firmware 1.0\0", 13)},
               {kMakerModel, std::string("Model from the file\0", 20)}});
  b.Pointers(page1, TIFFTAG_EXIFIFD, TIFF_LONG, {exif1});
  const int exif2 = b.Directory();
  b.MakerNote(exif2, false,
              {{kMakerModel, std::string("Model from the note\0", 20)}});
  b.Pointers(page2, TIFFTAG_EXIFIFD, TIFF_LONG, {exif2});
  b.Write(path, {page1, page2, page3});
}

const Layout kLayouts[] = {
    {"sub-images", WriteSubImages},
    {"pointers in EXIF", WritePointersInExif},
    {"private directories", WritePrivateDirectories},
    {"maker notes", WriteMakerNotes},
};

struct LayoutCase {
  const Layout* layout;
  bool big;
  bool big_endian;
};

std::string CaseName(const testing::TestParamInfo<LayoutCase>& info) {
  std::string name = info.param.layout->name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + (info.param.big ? "_Big" : "_Classic") +
         (info.param.big_endian ? "_BE" : "_LE");
}

std::vector<LayoutCase> AllLayoutCases() {
  std::vector<LayoutCase> cases;
  for (const Layout& layout : kLayouts)
    for (const bool big : {false, true})
      for (const bool big_endian : {false, true})
        cases.push_back({&layout, big, big_endian});
  return cases;
}

class OwnedLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OwnedLayoutTest, ComeOutWholeInEveryMode) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  GetParam().layout->write(in, GetParam().big, GetParam().big_endian);
  ExpectWholeInEveryMode(in);
}

// Joined behind a page of the other byte order, the directories come out in
// the output's order, numbers turned around; a maker note's own directory
// cannot be, and says so.
TEST_P(OwnedLayoutTest, CrossIntoTheOtherByteOrder) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string first = dir.File("first.tif");
  const std::string out = dir.File("out.tif");
  GetParam().layout->write(in, GetParam().big, GetParam().big_endian);
  WriteTiff(first, NumberedPages(1), false, !GetParam().big_endian);
  const bool notes = GetParam().layout->write == WriteMakerNotes;
  for (const char* raw : {"", "/RAW"}) {
    SCOPED_TRACE(raw);
    std::vector<std::string> args = {first, in, out};
    if (*raw != '\0') args.insert(args.begin(), raw);
    const RunResult run = RunDriver(RunCombine, args);
    if (notes) {
      EXPECT_EQ(run.status, 1);
      // Whether its offsets count from the file or from the note itself.
      for (const char* page : {"1", "2"})
        EXPECT_TRUE(AnyMessageHas(run, std::string("The maker note of page ") +
                                           page + " of " + in +
                                           " is stored in the other byte "
                                           "order"))
            << ShowMessages(run);
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.messages.empty()) << ShowMessages(run);
    TiffPtr input = OpenForReading(in);
    TiffPtr output = OpenForReading(out);
    ASSERT_TRUE(input && output);
    EXPECT_EQ(TIFFIsBigEndian(output.get()), !GetParam().big_endian);
    for (int page = 0; page < 3; ++page) {
      ASSERT_TRUE(TIFFReadDirectory(output.get()));
      ASSERT_TRUE(TIFFSetDirectory(input.get(), static_cast<tdir_t>(page)));
      EXPECT_EQ(ComparePages(input.get(), output.get()), "") << page;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OwnedLayoutTest,
                         testing::ValuesIn(AllLayoutCases()), CaseName);

// ---- Read back without the comparison ----

// A directory of a little-endian classic file, read plainly.
struct PlainEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
struct PlainDirectory {
  std::vector<PlainEntry> entries;
  uint32_t next = 0;
  const PlainEntry* Find(uint16_t tag) const {
    for (const PlainEntry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t n = 0;
  for (int i = 0; i < size; ++i)
    n |= uint32_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
  return n;
}

PlainDirectory ReadPlain(const std::string& file, uint32_t at) {
  PlainDirectory d;
  const uint32_t count = Le(file, at, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = at + 2 + 12 * i;
    d.entries.push_back(PlainEntry{static_cast<uint16_t>(Le(file, e, 2)),
                                   static_cast<uint16_t>(Le(file, e + 2, 2)),
                                   Le(file, e + 4, 4), Le(file, e + 8, 4)});
  }
  d.next = Le(file, at + 2 + 12 * count, 4);
  return d;
}

// The pyramid keeps both its SubIFD entries and the chain between them,
// and the nested sub-image its own SubIFD tag, typed as they were.
TEST(OwnedStructure, ReadsBackAsStored) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  WriteSubImages(in, false, false);
  ASSERT_EQ(RunDriver(RunCombine, {in, in, out}).status, 0);
  const std::string file = ReadWholeFile(out);
  const PlainDirectory page1 = ReadPlain(file, Le(file, 4, 4));
  const PlainEntry* sub = page1.Find(TIFFTAG_SUBIFD);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->type, TIFF_LONG);
  const PlainDirectory level = ReadPlain(file, sub->value);
  const PlainEntry* nested = level.Find(TIFFTAG_SUBIFD);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->type, TIFF_IFD);
  EXPECT_EQ(ReadPlain(file, nested->value).Find(256)->value, 2u);
  const PlainDirectory page3 =
      ReadPlain(file, ReadPlain(file, page1.next).next);
  const PlainEntry* levels = page3.Find(TIFFTAG_SUBIFD);
  ASSERT_NE(levels, nullptr);
  ASSERT_EQ(levels->count, 2u);
  const uint32_t half = Le(file, levels->value, 4);
  const uint32_t quarter = Le(file, levels->value + 4, 4);
  EXPECT_EQ(ReadPlain(file, half).next, quarter);
  EXPECT_EQ(ReadPlain(file, quarter).next, 0u);
}

// The model text of a maker note addressed from the start of the file is
// still where the note says, once the note has moved.
TEST(OwnedStructure, MakerNoteTextsStayWhereTheNoteSays) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  WriteMakerNotes(in, false, false);
  ASSERT_EQ(RunDriver(RunSplit, {"/SR", "2 1", in, out}).status, 0);
  const std::string file = ReadWholeFile(out);
  const PlainDirectory page =
      ReadPlain(file, ReadPlain(file, Le(file, 4, 4)).next);
  const PlainDirectory exif =
      ReadPlain(file, page.Find(TIFFTAG_EXIFIFD)->value);
  const PlainEntry* note = exif.Find(EXIFTAG_MAKERNOTE);
  ASSERT_NE(note, nullptr);
  const PlainDirectory inside = ReadPlain(file, note->value);
  const PlainEntry* model = inside.Find(kMakerModel);
  ASSERT_NE(model, nullptr);
  EXPECT_GT(model->value, note->value);
  EXPECT_EQ(file.substr(model->value, model->count),
            std::string("Model from the file\0", 20));
}

// Readers take a maker note's directory to be in its file's byte order; a
// note a camera wrote in the other order is carried as it is, and moving it
// into a file of its own order, or of the order it was in, is no cause
// for alarm. Its offsets, counted from the file, move with it.
TEST(OwnedStructure, MakerNoteInTheOtherByteOrderIsNoAlarm) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  TiffBuilder b(false, false);
  const int page = b.Directory();
  b.Image(page, 8, 8, 30);
  const int exif = b.Directory();
  b.MakerNote(exif, true, {{kMakerModel, std::string("Model\0", 6)}}, true);
  b.Pointers(page, TIFFTAG_EXIFIFD, TIFF_LONG, {exif});
  b.Write(in, {page});
  for (const bool first_big_endian : {false, true}) {
    SCOPED_TRACE(first_big_endian ? "behind a big-endian page" : "little");
    const std::string first = dir.File("first.tif");
    const std::string out = dir.File("out.tif");
    WriteTiff(first, NumberedPages(1), false, first_big_endian);
    const RunResult run = RunDriver(RunCombine, {first, in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.messages.empty()) << ShowMessages(run);
    TiffPtr output = OpenForReading(out);
    ASSERT_TRUE(output && TIFFSetDirectory(output.get(), 1));
    const RawFile file(output.get());
    const std::optional<RawDirectory> own =
        file.ReadDirectory(TIFFCurrentDirOffset(output.get()));
    ASSERT_TRUE(own);
    uint64_t exif_at = 0;
    for (const RawEntry& e : own->entries)
      if (e.tag == TIFFTAG_EXIFIFD) exif_at = file.Number(e.field.data(), 4);
    const std::optional<RawDirectory> exif_read = file.ReadDirectory(exif_at);
    ASSERT_TRUE(exif_read);
    ASSERT_EQ(exif_read->entries.size(), 1u);
    const uint64_t note_at = exif_read->entries[0].value_at;
    // The note's one entry, read big-endian: its text's offset.
    std::vector<uint8_t> entry(12);
    ASSERT_TRUE(file.Read(note_at + 2, entry.data(), entry.size()));
    uint64_t text_at = 0;
    for (size_t i = 8; i < 12; ++i) text_at = text_at << 8 | entry[i];
    std::string text(6, '\0');
    ASSERT_TRUE(file.Read(text_at, text.data(), text.size()));
    EXPECT_EQ(text, std::string("Model\0", 6));
  }
}

// A note may nest directories of its own under entries typed IFD, as
// some cameras do. Where its offsets count from the file, those pointers,
// and the values the nested directories keep outside their entries, move
// with the note; where one cannot be read inside the note, the note is
// told as one whose offsets could not be moved.
// A maker note's bytes, little-endian.
struct NoteBytes {
  std::vector<uint8_t> bytes;
  void Put(uint64_t n, int size) {
    for (int b = 0; b < size; ++b)
      bytes.push_back(static_cast<uint8_t>(n >> (8 * b)));
  }
};

TEST(MakerNoteReading, NestedDirectoriesMoveWithTheNote) {
  constexpr uint64_t kAt = 1000;  // where the note stands in its file
  // Little-endian: one entry typed IFD (value field at 10) leading to a
  // directory at 18 whose one text (offset field at 28) lies at 36.
  const auto note_with = [](uint64_t base, uint64_t nested, uint64_t text) {
    NoteBytes note;
    const auto put = [&note](uint64_t n, int size) { note.Put(n, size); };
    put(1, 2);
    put(0x99, 2), put(TIFF_IFD, 2), put(1, 4), put(base + nested, 4);
    put(0, 4);
    put(1, 2);
    put(1, 2), put(TIFF_ASCII, 2), put(16, 4), put(base + text, 4);
    put(0, 4);
    for (const char c : std::string("NESTED-VALUE-OK", 16)) put(c, 1);
    return note.bytes;
  };
  // A directory at 18 whose 64 entries all point back to itself: each
  // pointer moves, once, and the loop ends.
  const auto looping = [] {
    NoteBytes note;
    const auto put = [&note](uint64_t n, int size) { note.Put(n, size); };
    put(1, 2);
    put(0x99, 2), put(TIFF_IFD, 2), put(1, 4), put(kAt + 18, 4);
    put(0, 4);
    put(64, 2);
    for (int i = 0; i < 64; ++i)
      put(i + 1, 2), put(TIFF_IFD, 2), put(1, 4), put(kAt + 18, 4);
    put(0, 4);
    return note.bytes;
  };
  // Values only inside their entries, and a top directory linked at 14 to
  // a second one at 18 whose text (offset field at 28) lies at 36.
  const auto linked = [](bool inline_only) {
    NoteBytes note;
    const auto put = [&note](uint64_t n, int size) { note.Put(n, size); };
    put(1, 2);
    put(1, 2), put(TIFF_SHORT, 2), put(1, 4), put(5, 4);
    put(inline_only ? 0 : kAt + 18, 4);
    if (inline_only) return note.bytes;
    put(1, 2);
    put(2, 2), put(TIFF_ASCII, 2), put(16, 4), put(kAt + 36, 4);
    put(0, 4);
    for (const char c : std::string("CHAINED-VALUE-OK", 16)) put(c, 1);
    return note.bytes;
  };
  std::vector<uint64_t> loop_moved = {10};
  for (uint64_t i = 0; i < 64; ++i) loop_moved.push_back(18 + 2 + 12 * i + 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> note;
    MakerNoteLayout layout;
    std::vector<uint64_t> moved;
  };
  const std::vector<Case> cases = {
      {"from the file",
       note_with(kAt, 18, 36),
       MakerNoteLayout::kFromFile,
       {10, 28}},
      {"from the note",
       note_with(0, 18, 36),
       MakerNoteLayout::kSelfContained,
       {}},
      {"nested text outside",
       note_with(kAt, 18, 400),
       MakerNoteLayout::kUnknown,
       {}},
      {"nested loop", looping(), MakerNoteLayout::kFromFile, loop_moved},
      {"values inside their entries only",
       linked(true),
       MakerNoteLayout::kSelfContained,
       {}},
      {"a second directory linked",
       linked(false),
       MakerNoteLayout::kFromFile,
       {14, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MakerNote note = ReadMakerNote(c.note, kAt, false);
    EXPECT_EQ(note.layout, c.layout);
    std::vector<uint64_t> moved;
    for (const InnerOffset& offset : note.offsets) moved.push_back(offset.at);
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, c.moved);
  }
}

// What cannot be carried costs only itself: the rest of the page, and every
// other page, are written; the run says what was left out and ends with 1.
TEST(OwnedStructure, WhatCannotBeCarriedCostsOnlyItself) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  TiffBuilder b(false, false);
  const int page1 = b.Directory();
  const int page2 = b.Directory();
  const int page3 = b.Directory();
  for (const int page : {page1, page2, page3}) b.Image(page, 8, 8, 40);
  // A sub-image claiming a strip of 4 GiB under LZW with 400 bytes of data,
  // beside one that is fine.
  const int hostile = b.Directory();
  b.Numbers(hostile, 256, TIFF_LONG, {65536});
  b.Numbers(hostile, 257, TIFF_LONG, {65535});
  b.Numbers(hostile, 258, TIFF_SHORT, {8});
  b.Numbers(hostile, 259, TIFF_SHORT, {COMPRESSION_LZW});
  b.Numbers(hostile, 262, TIFF_SHORT, {1});
  b.Numbers(hostile, 273, TIFF_LONG, {8});
  b.Numbers(hostile, 277, TIFF_SHORT, {1});
  b.Numbers(hostile, 278, TIFF_LONG, {65535});
  b.Numbers(hostile, 279, TIFF_LONG, {400});
  const int fine = b.Directory();
  b.Image(fine, 4, 4, 41);
  b.Pointers(page2, TIFFTAG_SUBIFD, TIFF_IFD, {hostile, fine});
  // An EXIF directory leading back to its page, holding an entry libtiff
  // would refuse to write (ExifVersion of one byte).
  const int exif = b.Directory();
  b.Bytes(exif, kExifVersion, TIFF_UNDEFINED, "2");
  b.Pointers(exif, kVendorPointer, TIFF_IFD, {page3});
  b.Pointers(page3, TIFFTAG_EXIFIFD, TIFF_LONG, {exif});
  b.Write(in, {page1, page2, page3});
  for (const char* raw : {"", "/RAW"}) {
    SCOPED_TRACE(raw);
    const std::string out = dir.File("out.tif");
    std::vector<std::string> args = {in, in, out};
    if (*raw != '\0') args.insert(args.begin(), raw);
    const RunResult run = RunDriver(RunCombine, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(CountPages(out), 6);
    EXPECT_TRUE(AnyMessageHas(run,
                              "Tag 65100 of the EXIF directory of page 3 "
                              "of " +
                                  in +
                                  " leads back to the page's own "
                                  "directory (a loop); it was left out"))
        << ShowMessages(run);
    if (*raw == '\0') {
      EXPECT_TRUE(AnyMessageHas(run,
                                "of the 1 strips of sub-image 1 of page 2 "
                                "of " +
                                    in))
          << ShowMessages(run);
    }
    // Page 3 keeps its EXIF directory and its version byte; page 2 both of
    // its sub-images.
    const std::string file = ReadWholeFile(out);
    const PlainDirectory p2 =
        ReadPlain(file, ReadPlain(file, Le(file, 4, 4)).next);
    EXPECT_EQ(p2.Find(TIFFTAG_SUBIFD)->count, 2u);
    const PlainDirectory p3 = ReadPlain(file, p2.next);
    const PlainDirectory e = ReadPlain(file, p3.Find(TIFFTAG_EXIFIFD)->value);
    ASSERT_EQ(e.entries.size(), 1u);
    EXPECT_EQ(e.entries[0].tag, kExifVersion);
    EXPECT_EQ(e.entries[0].count, 1u);
  }
}

// ---- Files from other writers ----

std::filesystem::path DataFolder() {
  return std::filesystem::path(__FILE__).parent_path() / "data";
}

// tifffile lists each reduced level under the SubIFD tag and chains the
// first to the second: one directory reached twice, not a loop.
TEST(OtherWriters, TifffilePyramidKeepsEveryLevel) {
  const std::string in = (DataFolder() / "tifffile_pyramid.tif").string();
  ExpectWholeInEveryMode(in);
  TempDir dir;
  const std::string out = dir.File("out.tif");
  ASSERT_EQ(RunDriver(RunCombine, {in, in, out}).status, 0);
  const std::string file = ReadWholeFile(out);
  uint32_t page = Le(file, 4, 4);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const PlainDirectory d = ReadPlain(file, page);
    const PlainEntry* levels = d.Find(TIFFTAG_SUBIFD);
    ASSERT_NE(levels, nullptr);
    ASSERT_EQ(levels->count, 2u);
    const uint32_t half = Le(file, levels->value, 4);
    const uint32_t quarter = Le(file, levels->value + 4, 4);
    EXPECT_EQ(ReadPlain(file, half).next, quarter);
    EXPECT_EQ(ReadPlain(file, quarter).Find(256)->value, 8u);
    page = d.next;
  }
}

bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A maker note of two texts behind its directory, addressed from the note.
std::string TwoTextNote() {
  const std::string firmware("firmware 1.0\0", 13);
  const std::string model("Camera Model X\0", 15);
  std::string bytes = std::string("\2\0", 2);
  const uint32_t table = 2 + 2 * 12 + 4;
  const auto entry = [](uint16_t tag, uint32_t count, uint32_t at) {
    std::string e(12, '\0');
    e[0] = static_cast<char>(tag);
    e[2] = TIFF_ASCII;
    e[4] = static_cast<char>(count);
    for (int b = 0; b < 4; ++b) e[8 + b] = static_cast<char>(at >> (8 * b));
    return e;
  };
  bytes += entry(kMakerModel, 15, table);
  bytes += entry(kMakerFirmware, 13, table + 16);
  bytes += std::string(4, '\0') + model + '\0' + firmware;
  return bytes;
}

// The model text a camera-style maker note holds, read where its offset
// says, counted from the start of the file.
std::string MakerModel(const std::string& path) {
  const std::string file = ReadWholeFile(path);
  const PlainDirectory page = ReadPlain(file, Le(file, 4, 4));
  const PlainEntry* exif = page.Find(TIFFTAG_EXIFIFD);
  if (exif == nullptr) return "no EXIF directory";
  const PlainDirectory exif_directory = ReadPlain(file, exif->value);
  const PlainEntry* note = exif_directory.Find(EXIFTAG_MAKERNOTE);
  if (note == nullptr) return "no maker note";
  const PlainDirectory note_directory = ReadPlain(file, note->value);
  const PlainEntry* model = note_directory.Find(kMakerModel);
  if (model == nullptr || model->value + model->count > file.size())
    return "no model";
  return file.substr(model->value, model->count);
}

// exiftool writes a camera's maker note as cameras do, its texts addressed
// from the start of the file; in every mode they stay readable.
TEST(OtherWriters, CameraFileFromExiftool) {
  if (!Shell("command -v exiftool > /dev/null 2>&1"))
    GTEST_SKIP()
        << "exiftool is not installed (Debian: libimage-exiftool-perl)";
  TempDir dir;
  const std::string in = dir.File("camera.tif");
  WriteTiff(in, NumberedPages(3));
  WriteWholeFile(dir.File("note.bin"), TwoTextNote());
  ASSERT_TRUE(Shell("cd " + dir.path() +
                    " && exiftool -q -overwrite_original -Make=Canon "
                    "'-MakerNoteCanon<=note.bin' camera.tif"
                    " && exiftool -q -q -F -overwrite_original -Software=test "
                    "camera.tif"));
  const std::string model("Camera Model X\0", 15);
  ASSERT_EQ(MakerModel(in), model);
  const std::string no_warning = " | grep -q . && exit 1 || exit 0";
  ASSERT_TRUE(Shell("exiftool -q -q -warning " + in + no_warning));
  ExpectWholeInEveryMode(in);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/SR", "1 1", in, dir.File("twice.tif")},
        std::vector<std::string>{"/RAW", "/SR", "1", in,
                                 dir.File("raw.tif")}}) {
    SCOPED_TRACE(args.back());
    ASSERT_EQ(RunDriver(RunSplit, args).status, 0);
    EXPECT_EQ(MakerModel(args.back()), model);
    EXPECT_TRUE(Shell("exiftool -q -q -warning " + args.back() + no_warning))
        << "exiftool warns about " << args.back();
  }
}

}  // namespace
