// Rational entries come out with the fractions their input stores, not with
// the nearby fraction libtiff finds for the floating-point number it hands
// over: on the page, in its EXIF and GPS directories, in its sub-images.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "combine.h"
#include "fixtures.h"
#include "rawdirectory.h"
#include "split.h"

namespace {

constexpr uint16_t kPrivateSigned = 65010;

// Where an entry sits: the tags of the pointers that lead from the first
// page to its directory (none for the page itself), then its own tag.
struct Place {
  const char* name;
  std::vector<uint16_t> pointers;
  uint16_t tag;
  std::vector<uint32_t> stored;  // chosen so that libtiff writes others
};

const Place kPlaces[] = {
    {"page XResolution", {}, TIFFTAG_XRESOLUTION, {2540000, 8467}},
    {"page private SRATIONAL",
     {},
     kPrivateSigned,
     {static_cast<uint32_t>(-7), 3, 1, 3}},
    {"EXIF ExposureTime", {TIFFTAG_EXIFIFD}, 33434, {10, 600}},
    {"GPS Latitude",
     {TIFFTAG_GPSIFD},
     2,
     {1, 7, 3497300819u, 231250095, 62, 1}},
    {"sub-image YResolution", {TIFFTAG_SUBIFD}, TIFFTAG_YRESOLUTION, {10, 3}},
};

std::optional<RawEntry> Find(const RawFile& file, const Place& place) {
  std::optional<uint64_t> offset = file.FirstDirectory();
  std::optional<RawDirectory> directory;
  for (size_t step = 0; offset && step <= place.pointers.size(); ++step) {
    directory = file.ReadDirectory(*offset);
    if (!directory) return std::nullopt;
    const uint16_t wanted =
        step < place.pointers.size() ? place.pointers[step] : place.tag;
    offset.reset();
    for (const RawEntry& entry : directory->entries) {
      if (entry.tag != wanted) continue;
      if (step == place.pointers.size()) return entry;
      offset = file.ReadOffset(entry, 0);
    }
  }
  return std::nullopt;
}

std::vector<uint32_t> StoredWords(const std::string& path, const Place& place) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  const RawFile file(tiff.get());
  const std::optional<RawEntry> entry = Find(file, place);
  if (!entry) return {};
  std::vector<uint32_t> words(2 * entry->count);
  if (!file.ReadWords(entry->value_at, words)) return {};
  return words;
}

// The page's XResolution and private entry, about the numbers of the
// fractions kPlaces stores.
void SetEntries(TIFF* t) {
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 2540000.0 / 8467);
  static char name[] = "Private signed";
  const TIFFFieldInfo info = {kPrivateSigned, 2, 2, TIFF_SRATIONAL,
                              FIELD_CUSTOM,   1, 0, name};
  ASSERT_EQ(TIFFMergeFieldInfo(t, &info, 1), 0);
  const float values[2] = {-7.0f / 3, 1.0f / 3};
  ASSERT_TRUE(TIFFSetField(t, kPrivateSigned, values));
}

// One page with a private rational entry, EXIF and GPS directories and a
// sub-image, written by libtiff; then the fractions of kPlaces are put into
// its entries in place, as another writer would have stored them.
void WriteInput(const std::string& path) {
  {
    TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    ASSERT_EQ(TIFFCreateEXIFDirectory(t), 0);
    ASSERT_TRUE(TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.5));
    uint64_t exif = 0;
    ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exif));
    TIFFFreeDirectory(t);
    ASSERT_EQ(TIFFCreateGPSDirectory(t), 0);
    const double latitude[3] = {1.0, 2.0, 3.0};
    ASSERT_TRUE(TIFFSetField(t, GPSTAG_LATITUDE, latitude));
    uint64_t gps = 0;
    ASSERT_TRUE(TIFFWriteCustomDirectory(t, &gps));
    TIFFFreeDirectory(t);
    ASSERT_EQ(TIFFCreateDirectory(t), 0);
    WritePage(t, PageSpec{});
    SetEntries(t);
    TIFFSetField(t, TIFFTAG_EXIFIFD, exif);
    TIFFSetField(t, TIFFTAG_GPSIFD, gps);
    const uint64_t placeholder = 0;
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, &placeholder);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    WritePage(t, PageSpec{});
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TiffPtr tiff(TIFFOpen(path.c_str(), "r+"));
  ASSERT_TRUE(tiff);
  const RawFile file(tiff.get());
  for (const Place& place : kPlaces) {
    const std::optional<RawEntry> entry = Find(file, place);
    ASSERT_TRUE(entry) << place.name;
    ASSERT_EQ(2 * entry->count, place.stored.size()) << place.name;
    ASSERT_TRUE(file.WriteWords(entry->value_at, place.stored));
  }
}

void ExpectStoredFractions(const std::string& path) {
  for (const Place& place : kPlaces)
    EXPECT_EQ(StoredWords(path, place), place.stored)
        << place.name << " in " << path;
}

struct ProgramCase {
  const char* name;
  int (*driver)(const std::vector<std::string>&, const Console&);
  std::vector<std::string> arguments;  // "IN" and "OUT" stand for the files
  const char* first_output;
};

const ProgramCase kRuns[] = {
    {"join", RunCombine, {"IN", "IN", "OUT"}, "out.tif"},
    {"chunks", RunSplit, {"/C", "1", "IN", "OUT"}, "out1.tif"},
    {"page list", RunSplit, {"IN", "/SR", "1 1", "OUT"}, "out.tif"},
};

TEST(FractionsTest, ComeOutAsStoredInEveryMode) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  WriteInput(in);
  ExpectStoredFractions(in);  // the fixture holds what the test expects
  for (const ProgramCase& run : kRuns) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::string(run.name) + (raw ? " /RAW" : ""));
      std::vector<std::string> arguments;
      if (raw) arguments.push_back("/RAW");
      for (const std::string& a : run.arguments)
        arguments.push_back(a == "IN"    ? in
                            : a == "OUT" ? dir.File("out.tif")
                                         : a);
      ASSERT_EQ(RunDriver(run.driver, arguments).status, 0);
      ExpectStoredFractions(dir.File(run.first_output));
      std::remove(dir.File(run.first_output).c_str());
    }
  }
}

// Private rational entries of `counts` fractions each, stored as
// (denominator + i + 1) / denominator: fractions libtiff would write
// otherwise.
void WriteManyFractions(const std::string& path,
                        const std::vector<uint32_t>& counts,
                        uint32_t denominator) {
  constexpr uint16_t kFirstTag = 65020;
  {
    TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(tiff);
    WritePage(tiff.get(), PageSpec{});
    for (size_t i = 0; i < counts.size(); ++i) {
      static char name[] = "Private many";
      const TIFFFieldInfo info = {static_cast<ttag_t>(kFirstTag + i),
                                  TIFF_VARIABLE2,
                                  TIFF_VARIABLE2,
                                  TIFF_RATIONAL,
                                  FIELD_CUSTOM,
                                  1,
                                  1,
                                  name};
      ASSERT_EQ(TIFFMergeFieldInfo(tiff.get(), &info, 1), 0);
      const std::vector<float> values(counts[i], 1.0f);
      ASSERT_TRUE(
          TIFFSetField(tiff.get(), kFirstTag + i, counts[i], values.data()));
    }
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
  TiffPtr tiff(TIFFOpen(path.c_str(), "r+"));
  ASSERT_TRUE(tiff);
  const RawFile file(tiff.get());
  const std::optional<RawDirectory> directory =
      file.ReadDirectory(*file.FirstDirectory());
  ASSERT_TRUE(directory);
  for (const RawEntry& entry : directory->entries) {
    if (entry.tag < kFirstTag) continue;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < entry.count; ++i) {
      words.push_back(denominator + i + 1);
      words.push_back(denominator);
    }
    ASSERT_TRUE(file.WriteWords(entry.value_at, words));
  }
}

// However many fractions a page stores, each comes out as stored.
TEST(FractionsTest, ManyFractionsComeOutAsStored) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  WriteManyFractions(in, {3000, 3000, 3000}, 3);
  const RunResult run = RunDriver(RunCombine, {in, in, out});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.messages, std::vector<std::string>{});
  EXPECT_EQ(CountPages(out), 2);
  for (const uint16_t tag : {65020, 65021, 65022}) {
    const Place place{"private", {}, tag, {}};
    EXPECT_EQ(StoredWords(out, place), StoredWords(in, place)) << tag;
    EXPECT_EQ(StoredWords(out, place).size(), 6000u) << tag;
  }
}

}  // namespace
