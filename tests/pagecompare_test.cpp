#include "pagecompare.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rawdirectory.h"

namespace {

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const {
    TIFFOpenOptionsFree(options);
  }
};

constexpr uint32_t kPrivateTag = 65000;
constexpr uint32_t kRowsPerStrip = 2;

// An 8x4 palette page in two strips, carrying every field the cases change.
struct PageSpec {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(32, 7);
  uint16_t resolution_unit = RESUNIT_INCH;
  std::vector<uint32_t> x_resolution = {300, 1};  // as the file stores it
  bool colormap = true;
  bool private_tag = true;
  std::string icc = "stand-in ICC profile bytes";
  uint16_t compression = COMPRESSION_NONE;
  bool garbled = false;  // strips hold bytes the codec cannot decode
};

void SetPageFields(TIFF* tif, const PageSpec& layout) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  TIFFSetField(
      tif, TIFFTAG_XRESOLUTION,
      static_cast<double>(layout.x_resolution[0]) / layout.x_resolution[1]);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, layout.resolution_unit);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE,
               static_cast<uint32_t>(layout.icc.size()), layout.icc.data());
  if (layout.colormap) {
    std::vector<uint16_t> ramp(256);
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<uint16_t>(i * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
  }
  if (layout.private_tag) {
    const TIFFFieldInfo info = {
        kPrivateTag,  1, 1, TIFF_LONG,
        FIELD_CUSTOM, 1, 0, const_cast<char*>("Private")};
    TIFFMergeFieldInfo(tif, &info, 1);
    TIFFSetField(tif, kPrivateTag, uint32_t{42});
  }
}

// libtiff writes a fraction of its own for the number it is given; this
// puts the one the page asks for in its place.
bool StoreXResolution(TIFF* tif, const std::vector<uint32_t>& fraction) {
  const RawFile file(tif);
  const std::optional<uint64_t> first = file.FirstDirectory();
  const std::optional<RawDirectory> directory =
      first ? file.ReadDirectory(*first) : std::nullopt;
  if (!directory) return false;
  for (const RawEntry& entry : directory->entries)
    if (entry.tag == TIFFTAG_XRESOLUTION)
      return file.WriteWords(entry.value_at, fraction);
  return false;
}

bool WritePage(const std::string& path, const PageSpec& layout) {
  TiffPtr tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) return false;
  SetPageFields(tif.get(), layout);
  const tmsize_t strip_bytes = 8 * kRowsPerStrip;
  for (uint32_t strip = 0; strip < 2; ++strip) {
    uint8_t* data =
        const_cast<uint8_t*>(layout.pixels.data()) + strip * strip_bytes;
    const tmsize_t written =
        layout.garbled
            ? TIFFWriteRawStrip(tif.get(), strip, data, strip_bytes)
            : TIFFWriteEncodedStrip(tif.get(), strip, data, strip_bytes);
    if (written < 0) return false;
  }
  return TIFFWriteDirectory(tif.get()) == 1 &&
         StoreXResolution(tif.get(), layout.x_resolution);
}

// Our private tag is unknown to the reader; that warning is expected noise.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TiffPtr OpenForReading(const std::string& path) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
  return TiffPtr(TIFFOpenExt(path.c_str(), "r", options.get()));
}

class PageCompareTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::path(testing::TempDir()) / "pagecompare-XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes both pages and returns what ComparePages says about them.
  std::string Compare(const PageSpec& input, const PageSpec& output) {
    const std::string input_path = (dir_ / "input.tif").string();
    const std::string output_path = (dir_ / "output.tif").string();
    EXPECT_TRUE(WritePage(input_path, input));
    EXPECT_TRUE(WritePage(output_path, output));
    TiffPtr expected = OpenForReading(input_path);
    TiffPtr actual = OpenForReading(output_path);
    EXPECT_TRUE(expected && actual);
    return ComparePages(expected.get(), actual.get());
  }

  std::filesystem::path dir_;
};

TEST_F(PageCompareTest, IdenticalCopyComparesEqual) {
  PageSpec page;
  for (size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Compare(page, page), "");
}

TEST_F(PageCompareTest, UndecodableInputIsToldApartFromADifference) {
  PageSpec damaged;
  damaged.compression = COMPRESSION_ADOBE_DEFLATE;
  damaged.garbled = true;
  EXPECT_EQ(Compare(damaged, damaged).rfind("unreadable input:", 0), 0u);
}

struct DifferenceCase {
  const char* name;
  void (*change)(PageSpec& input, PageSpec& output);
  const char* named;  // what the report must mention
};

void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.name; }

class PageDifferenceTest : public PageCompareTest,
                           public testing::WithParamInterface<DifferenceCase> {
};

TEST_P(PageDifferenceTest, IsReported) {
  PageSpec input;
  PageSpec output;
  GetParam().change(input, output);
  const std::string difference = Compare(input, output);
  EXPECT_NE(difference.find(GetParam().named), std::string::npos) << difference;
  EXPECT_NE(difference.rfind("unreadable input:", 0), 0u) << difference;
}

const DifferenceCase kDifferences[] = {
    {"PixelInLastStrip",
     [](PageSpec&, PageSpec& out) { out.pixels.back() ^= 1; }, "strip 1"},
    {"ResolutionUnit",
     [](PageSpec&, PageSpec& out) { out.resolution_unit = RESUNIT_CENTIMETER; },
     "ResolutionUnit"},
    {"FractionStoredOtherwise",
     [](PageSpec& in, PageSpec& out) {
       // Equal in libtiff's floating point, yet another fraction.
       in.x_resolution = {2540000, 8467};
       out.x_resolution = {9830013, 32768};
     },
     "2540000/8467 in the input, 9830013/32768 in the output"},
    {"ColorMapMissing", [](PageSpec&, PageSpec& out) { out.colormap = false; },
     "ColorMap"},
    {"PrivateTagDropped",
     [](PageSpec&, PageSpec& out) { out.private_tag = false; }, "tag 65000"},
    {"PrivateTagAdded", [](PageSpec& in, PageSpec&) { in.private_tag = false; },
     "tag 65000"},
    {"IccProfileChanged", [](PageSpec&, PageSpec& out) { out.icc.back() ^= 1; },
     "ICC Profile"},
    {"OutputStripUndecodable",
     [](PageSpec& in, PageSpec& out) {
       in.compression = out.compression = COMPRESSION_ADOBE_DEFLATE;
       out.garbled = true;
     },
     "strip 0: the output's cannot be decoded"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, PageDifferenceTest, testing::ValuesIn(kDifferences),
    [](const testing::TestParamInfo<DifferenceCase>& info) {
      return info.param.name;
    });

}  // namespace
