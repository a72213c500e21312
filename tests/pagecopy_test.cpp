// The page copier: every page comes out as it went in.
#include "pagecopy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "outputpages.h"
#include "pagecompare.h"
#include "tifffile.h"

namespace {

// Result of one copy. `added` keeps kLeftOut when a file cannot be opened; `whole` is true only
// for PageAdded::kWhole.
struct CopyResult {
  PageAdded added = PageAdded::kLeftOut;
  bool whole = false;
  std::vector<std::string> messages;
  std::string progress;
};

// Copies the first page of `from` into a new file `to`, as the programs
// copy a page, and reads it back with libtiff's messages kept apart.
CopyResult CopyFirstPage(const std::string& from, const std::string& to,
                         CopyMode mode = CopyMode::kReencode) {
  // Reader, console and output live in the inner block, so they are destroyed after Finish and
  // before the recorded messages and progress text are copied out.
  RecordingReporter reporter;
  CapturedStream progress;
  CopyResult result;
  {
    TiffFile reader = TiffFile::OpenInput(from, LibtiffMessages::kHidden);
    Console console{{reporter, progress.get()}};
    OutputPages output = OutputPages::Create(to, "wl", console, mode);
    if (!reader || !output.Ok()) {
      ADD_FAILURE() << "cannot open " << from << " or " << to;
      return result;
    }
    const std::string name = from;
    // Hands the output the reader's current directory, the first page, labelled with the input's
    // path and page 1.
    result.added = output.Add(InputPage{reader.get(),
                                        TIFFCurrentDirOffset(reader.get()),
                                        PageLabel{name, 1},
                                        nullptr,
                                        {}});
    result.whole = result.added == PageAdded::kWhole;
    output.Finish();
  }
  result.messages = reporter.messages;
  result.progress = progress.Text();
  return result;
}

// A page, copied, then both read back.
class CopiedPage : public ::testing::Test {
 protected:
  // Writes a one-page file from the spec, copies it, then opens both files again so checks read
  // only what is on disk.
  void Copy(const PageSpec& page) {
    WriteTiff(in_path, {page});
    result = CopyFirstPage(in_path, out_path);
    in = OpenForReading(in_path);
    out = OpenForReading(out_path);
    ASSERT_TRUE(in && out);
  }
  // Declared before the paths because members are initialised in declaration order; the paths call
  // dir.File.
  TempDir dir;
  std::string in_path = dir.File("in.tif");
  std::string out_path = dir.File("out.tif");
  CopyResult result;
  TiffPtr in;
  TiffPtr out;
};

// True when TIFFGetField finds the tag. T must be the type libtiff returns for that tag: float for
// resolutions, uint16_t for the unit, uint32_t for SubfileType.
template <typename T>
bool Has(TIFF* tiff, uint32_t tag, T* value) {
  return TIFFGetField(tiff, tag, value) != 0;
}

TEST_F(CopiedPage, ResolutionAndUnitArriveUnchanged) {
  PageSpec page;
  page.more_fields = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.5);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  };
  Copy(page);
  EXPECT_TRUE(result.whole);
  // libtiff returns resolutions as float. 300 and 72.5 are exact in float, so equality holds.
  float x = 0, y = 0;
  uint16_t unit = 0;
  uint32_t subfile = 0;
  ASSERT_TRUE(Has(out.get(), TIFFTAG_XRESOLUTION, &x));
  ASSERT_TRUE(Has(out.get(), TIFFTAG_YRESOLUTION, &y));
  ASSERT_TRUE(Has(out.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
  EXPECT_EQ(x, 300.0f);
  EXPECT_EQ(y, 72.5f);
  EXPECT_EQ(unit, RESUNIT_CENTIMETER);
  ASSERT_TRUE(Has(out.get(), TIFFTAG_SUBFILETYPE, &subfile));
  EXPECT_EQ(subfile, uint32_t{FILETYPE_PAGE});
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

// The default spec sets none of these fields, so any of them in the output would have been added
// by the copier.
TEST_F(CopiedPage, MissingFieldsStayMissing) {
  Copy(PageSpec{});
  float resolution = 0;
  uint32_t subfile = 0;
  uint16_t unit = 0;
  EXPECT_FALSE(Has(out.get(), TIFFTAG_XRESOLUTION, &resolution));
  EXPECT_FALSE(Has(out.get(), TIFFTAG_YRESOLUTION, &resolution));
  EXPECT_FALSE(Has(out.get(), TIFFTAG_SUBFILETYPE, &subfile));
  // libtiff answers the unit with its default (inch) when asked with
  // TIFFGetFieldDefaulted; the tag itself must not appear.
  EXPECT_FALSE(Has(out.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
}

TEST_F(CopiedPage, PaletteKeepsItsColourMap) {
  PageSpec page;
  // 4 bits give a 16-entry colour map per channel, which is what the memcmp below covers.
  page.bits = 4;
  page.photometric = PHOTOMETRIC_PALETTE;
  page.more_fields = [](TIFF* t) {
    std::vector<uint16_t> red(16), green(16), blue(16);
    for (uint16_t i = 0; i < 16; ++i) {
      red[i] = static_cast<uint16_t>(i * 4000);
      green[i] = static_cast<uint16_t>(65535 - i * 4000);
      blue[i] = static_cast<uint16_t>(i * 1000);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  };
  Copy(page);
  // TIFFGetField returns one pointer per channel into the file's own map.
  uint16_t *in_map[3] = {}, *out_map[3] = {};
  ASSERT_TRUE(TIFFGetField(in.get(), TIFFTAG_COLORMAP, &in_map[0], &in_map[1],
                           &in_map[2]));
  ASSERT_TRUE(TIFFGetField(out.get(), TIFFTAG_COLORMAP, &out_map[0],
                           &out_map[1], &out_map[2]));
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(0, std::memcmp(in_map[c], out_map[c], 16 * sizeof(uint16_t)))
        << c;
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

// Sample meaning, alpha, predictor and metadata: a page read back with any
// of them lost would show other colours or values.
TEST_F(CopiedPage, FloatAlphaPredictorAndMetadataSurvive) {
  PageSpec page;
  // 32-bit floating samples, two per pixel: the value and its alpha.
  page.bits = 32;
  page.samples = 2;
  page.compression = COMPRESSION_ADOBE_DEFLATE;
  page.more_fields = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, alpha);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "scan of page 1");
    TIFFSetField(t, TIFFTAG_SOFTWARE, "scanner 2");
    const char icc[] = "not really an ICC profile";
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(sizeof icc), icc);
  };
  Copy(page);
  EXPECT_TRUE(result.whole);
  uint16_t format = 0, predictor = 0, extra_count = 0, *extra = nullptr;
  char* text = nullptr;
  uint32_t icc_size = 0;
  void* icc = nullptr;
  ASSERT_TRUE(Has(out.get(), TIFFTAG_SAMPLEFORMAT, &format));
  EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
  ASSERT_TRUE(
      TIFFGetField(out.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra));
  ASSERT_EQ(extra_count, 1);
  EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
  ASSERT_TRUE(Has(out.get(), TIFFTAG_PREDICTOR, &predictor));
  EXPECT_EQ(predictor, PREDICTOR_FLOATINGPOINT);
  ASSERT_TRUE(Has(out.get(), TIFFTAG_IMAGEDESCRIPTION, &text));
  EXPECT_STREQ(text, "scan of page 1");
  ASSERT_TRUE(TIFFGetField(out.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc));
  // sizeof icc counts the trailing NUL: 25 letters plus NUL give 26 stored bytes. The expectation
  // rebuilds them as icc_size - 1 letters and a '\0'.
  EXPECT_EQ(std::string(static_cast<char*>(icc), icc_size),
            std::string("not really an ICC profile", icc_size - 1) + '\0');
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

TEST_F(CopiedPage, PrivateTagIsCarriedWithItsTypeAndCount) {
  // TIFF_VARIABLE2 counts with passcount 1: setting and getting take a uint32_t count before the
  // array. It is static so the capture-less lambda can refer to it.
  static const TIFFFieldInfo kPrivate[] = {
      {65000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("test private tag")}};
  PageSpec page;
  page.more_fields = [](TIFF* t) {
    TIFFMergeFieldInfo(t, kPrivate, 1);
    const double values[] = {1.5, -2.25, 3e10};
    TIFFSetField(t, 65000, uint32_t{3}, values);
  };
  Copy(page);
  uint32_t count = 0;
  double* values = nullptr;
  ASSERT_TRUE(TIFFGetField(out.get(), 65000, &count, &values));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], -2.25);
  EXPECT_EQ(values[2], 3e10);
  // The field's type must come back as DOUBLE, not only the numbers.
  const TIFFField* field = TIFFFieldWithTag(out.get(), 65000);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(TIFFFieldDataType(field), TIFF_DOUBLE);
}

TEST_F(CopiedPage, TiledPageKeepsItsTiles) {
  PageSpec page;
  page.width = 40;
  page.height = 20;
  page.tile_size = 16;
  page.compression = COMPRESSION_LZW;
  Copy(page);
  EXPECT_TRUE(result.whole);
  ASSERT_TRUE(TIFFIsTiled(out.get()));
  uint32_t width = 0, length = 0;
  ASSERT_TRUE(Has(out.get(), TIFFTAG_TILEWIDTH, &width));
  ASSERT_TRUE(Has(out.get(), TIFFTAG_TILELENGTH, &length));
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(length, 16u);
  // 40 x 20 in 16 x 16 tiles: 3 across (16, 16, 8) and 2 down, 6 tiles.
  EXPECT_EQ(TIFFNumberOfTiles(out.get()), 6u);
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

// Decoding and encoding a JPEG page again would cost quality and, for
// subsampled YCbCr, colours: its compressed data must travel unchanged.
TEST_F(CopiedPage, JpegPageKeepsItsCompressedBytes) {
  PageSpec page;
  page.width = 32;
  page.height = 32;
  page.rows_per_strip = 16;
  page.samples = 3;
  page.photometric = PHOTOMETRIC_YCBCR;
  page.compression = COMPRESSION_JPEG;
  Copy(page);
  EXPECT_TRUE(result.whole);
  // 32 rows at 16 per strip make two strips; each must match byte for byte, before any decoding.
  ASSERT_EQ(TIFFNumberOfStrips(out.get()), TIFFNumberOfStrips(in.get()));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(in.get()); ++s) {
    std::vector<uint8_t> a(
        static_cast<size_t>(TIFFGetStrileByteCount(in.get(), s)));
    std::vector<uint8_t> b(
        static_cast<size_t>(TIFFGetStrileByteCount(out.get(), s)));
    TIFFReadRawStrip(in.get(), s, a.data(), static_cast<tmsize_t>(a.size()));
    TIFFReadRawStrip(out.get(), s, b.data(), static_cast<tmsize_t>(b.size()));
    EXPECT_EQ(a, b) << "strip " << s;
  }
  // Both files convert YCbCr to RGB when decoding, so PageBytes compares like for like and the
  // pixel check runs after the raw check.
  TIFFSetField(in.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(out.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const std::vector<uint8_t> pixels = PageBytes(in.get());
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(PageBytes(out.get()), pixels);
}

TEST_F(CopiedPage, ShortLastStripIsWrittenWithTheCountRead) {
  PageSpec page;
  page.width = 8;
  page.height = 10;
  page.rows_per_strip = 4;
  Copy(page);
  // 10 rows in strips of 4 give 4, 4 and 2 rows: 32, 32 and 16 bytes at 8 bytes per row. The last
  // strip is written with the 16 bytes read.
  EXPECT_EQ(result.progress,
            "Strip read: 32, Strip wrote: 32\n"
            "Strip read: 32, Strip wrote: 32\n"
            "Strip read: 16, Strip wrote: 16\n");
  EXPECT_EQ(TIFFGetStrileByteCount(out.get(), 2), 16u);
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

TEST_F(CopiedPage, SeparatePlanesAreCopiedPlaneByPlane) {
  PageSpec page;
  page.samples = 3;
  page.photometric = PHOTOMETRIC_RGB;
  page.planar = PLANARCONFIG_SEPARATE;
  page.rows_per_strip = 4;
  Copy(page);
  uint16_t planar = 0;
  ASSERT_TRUE(Has(out.get(), TIFFTAG_PLANARCONFIG, &planar));
  EXPECT_EQ(planar, PLANARCONFIG_SEPARATE);
  // Each of the 3 planes gets its own strips: 6 strips means two per plane.
  EXPECT_EQ(TIFFNumberOfStrips(out.get()), 6u);
  EXPECT_EQ(PageBytes(out.get()), PageBytes(in.get()));
}

// A 64 x 16 page in two strips of 8 rows.
PageSpec TwoStripPage(uint16_t compression) {
  PageSpec page;
  page.width = 64;
  page.height = 16;
  page.rows_per_strip = 8;
  page.compression = compression;
  return page;
}

// Sets the first StripOffsets value of the first directory of a
// little-endian classic TIFF, whether held in the entry or out of line.
void PatchFirstStripOffset(const std::string& path, uint32_t offset) {
  // Reads little-endian classic TIFF only. Each entry is 12 bytes after the directory's 2-byte
  // count. With count 1 the offset sits in the entry at +8; otherwise +8 holds the array's
  // position and its first element is patched.
  std::string bytes = ReadWholeFile(path);
  const auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const size_t ifd = u32(4);
  for (size_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != TIFFTAG_STRIPOFFSETS) continue;
    // Only a LONG offset is patched, as four little-endian bytes; any other type fails the test.
    ASSERT_EQ(u16(entry + 2), TIFF_LONG);
    const size_t at = u32(entry + 4) == 1 ? entry + 8 : u32(entry + 8);
    for (int b = 0; b < 4; ++b)
      bytes[at + b] = static_cast<char>(offset >> (8 * b));
    WriteWholeFile(path, bytes);
    return;
  }
  // Reached only when the first directory has no StripOffsets entry.
  FAIL() << "no strip offsets";
}

// A strip that cannot be decoded is told once, naming the file and page,
// and is not reported whole. Where its compressed bytes can be had they
// are written unchanged, for a reader that can decode them; only a strip
// past the end of the file becomes a blank stand-in. Either way the rest
// of the page stays readable.
TEST(CopyPage, UnreadableStripKeepsItsBytesOrIsLeftBlank) {
  struct Case {
    const char* what;
    bool past_end;
    const char* told;
  };
  for (const Case& c : std::vector<Case>{
           {"undecodable bytes", false,
            "their compressed data were written unchanged"},
           {"strip past the end", true, "they were written blank"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in_path = dir.File("in.tif");
    WriteTiff(in_path, {TwoStripPage(COMPRESSION_LZW)});
    if (c.past_end) {
      // Puts strip 0 far beyond the end of the small file, so none of its bytes can be read.
      PatchFirstStripOffset(in_path, 0x7fffff00);
    } else {
      TiffPtr tiff = OpenForReading(in_path);
      const uint64_t offset = TIFFGetStrileOffset(tiff.get(), 0);
      std::string bytes = ReadWholeFile(in_path);
      // LZW data must start with a clear code; eight bytes of 0xFF are none.
      for (int i = 0; i < 8; ++i) bytes[offset + i] = '\xff';
      WriteWholeFile(in_path, bytes);
    }

    const CopyResult result = CopyFirstPage(in_path, dir.File("out.tif"));
    EXPECT_FALSE(result.whole);
    // Exactly one message: the bad strip is told once, not per row or per read.
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_NE(result.messages[0].find("page 1 of " + in_path),
              std::string::npos)
        << result.messages[0];
    EXPECT_NE(result.messages[0].find(c.told), std::string::npos)
        << result.messages[0];
    // The failed strip shows -1 as the count read; the written count differs between the two
    // cases, so only the prefix is checked.
    EXPECT_NE(result.progress.find("Strip read: -1, Strip wrote: "),
              std::string::npos)
        << result.progress;
    EXPECT_NE(result.progress.find("Strip read: 512, Strip wrote: 512\n"),
              std::string::npos);
    TiffPtr in = OpenForReading(in_path);
    TiffPtr out = OpenForReading(dir.File("out.tif"));
    ASSERT_TRUE(in && out);
    std::vector<uint8_t> second(512);
    std::vector<uint8_t> copied(512);
    // Strip 1 must decode to the same 512 bytes in both files.
    ASSERT_EQ(TIFFReadEncodedStrip(in.get(), 1, second.data(), 512), 512);
    ASSERT_EQ(TIFFReadEncodedStrip(out.get(), 1, copied.data(), 512), 512);
    EXPECT_EQ(copied, second);
    if (c.past_end) {
      // The strip past the end comes out as 512 zero bytes.
      ASSERT_EQ(TIFFReadEncodedStrip(out.get(), 0, copied.data(), 512), 512);
      EXPECT_EQ(copied, std::vector<uint8_t>(512, 0));
    } else {
      // The undecodable strip keeps its byte count and its raw bytes exactly.
      const uint64_t size = TIFFGetStrileByteCount(in.get(), 0);
      ASSERT_EQ(TIFFGetStrileByteCount(out.get(), 0), size);
      std::string in_raw(size, '\0');
      std::string out_raw(size, '\0');
      TIFFReadRawStrip(in.get(), 0, in_raw.data(), static_cast<tmsize_t>(size));
      TIFFReadRawStrip(out.get(), 0, out_raw.data(),
                       static_cast<tmsize_t>(size));
      EXPECT_EQ(out_raw, in_raw);
    }
  }
}

// A strip cut off by the end of the file keeps the bytes that are there,
// whether the page is decoded and encoded again, only checked, or moved
// as stored: a decoder reads its first rows from them.
TEST(CopyPage, StripCutByTheEndOfTheFileKeepsWhatIsThere) {
  struct Case {
    const char* what;
    uint16_t compression;
    CopyMode mode;
  };
  for (const Case& c : std::vector<Case>{
           {"LZW, encoded again", COMPRESSION_LZW, CopyMode::kReencode},
           {"Deflate, checked", COMPRESSION_ADOBE_DEFLATE, CopyMode::kReencode},
           {"LZW, moved", COMPRESSION_LZW, CopyMode::kRaw}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in_path = dir.File("in.tif");
    WriteTiff(in_path, {TwoStripPage(c.compression)});
    // The first strip now starts 10 bytes before the end of the file.
    const std::string before = ReadWholeFile(in_path);
    // The strip now starts 10 bytes before the end, so only 10 of its bytes exist; its byte count
    // still claims more.
    PatchFirstStripOffset(in_path, static_cast<uint32_t>(before.size() - 10));
    const std::string tail = ReadWholeFile(in_path).substr(before.size() - 10);

    const CopyResult result =
        CopyFirstPage(in_path, dir.File("out.tif"), c.mode);
    EXPECT_FALSE(result.whole);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_NE(
        result.messages[0].find("their compressed data were written unchanged"),
        std::string::npos)
        << result.messages[0];
    TiffPtr out = OpenForReading(dir.File("out.tif"));
    ASSERT_TRUE(out);
    // The output strip holds just the 10 bytes that were there, in all three modes.
    ASSERT_EQ(TIFFGetStrileByteCount(out.get(), 0), 10u);
    std::string kept(10, '\0');
    ASSERT_EQ(TIFFReadRawStrip(out.get(), 0, kept.data(), 10), 10);
    EXPECT_EQ(kept, tail);
  }
}

// A page that claims gigabytes per strip on a few stored bytes is refused
// before anything is allocated for it.
TEST(CopyPage, RefusesAStripLargerThanItsDataCouldHold) {
  TempDir dir;
  const std::string in_path = dir.File("in.tif");
  PageSpec page;
  page.compression = COMPRESSION_LZW;
  WriteTiff(in_path, {page});
  // Width, length and rows per strip all become 65535, so one strip claims 65535 x 65535 pixels
  // while the stored LZW data stays a few bytes.
  PatchShortEntry(in_path, TIFFTAG_IMAGEWIDTH, 65535);
  PatchShortEntry(in_path, TIFFTAG_IMAGELENGTH, 65535);
  PatchShortEntry(in_path, TIFFTAG_ROWSPERSTRIP, 65535);
  const CopyResult result = CopyFirstPage(in_path, dir.File("out.tif"));
  // Refused outright: kLeftOut, not a partial page, with one message.
  EXPECT_EQ(result.added, PageAdded::kLeftOut);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_NE(result.messages[0].find("more than its data could hold"),
            std::string::npos)
      << result.messages[0];
}

// Wide samples are stored in the file's byte order: copied between files of
// different orders, they must be decoded, or every value would change.
TEST(CopyPage, RawModeKeepsWideSamplesAcrossByteOrders) {
  TempDir dir;
  PageSpec page;
  page.bits = 16;
  page.compression = COMPRESSION_LZW;
  // Written big-endian; the raw copy below goes into a file the assertions show is little-endian.
  WriteTiff(dir.File("in.tif"), {page}, /*big=*/false, /*big_endian=*/true);
  const CopyResult raw =
      CopyFirstPage(dir.File("in.tif"), dir.File("raw.tif"), CopyMode::kRaw);
  EXPECT_TRUE(raw.whole);
  TiffPtr in = OpenForReading(dir.File("in.tif"));
  TiffPtr out = OpenForReading(dir.File("raw.tif"));
  ASSERT_TRUE(in && out);
  ASSERT_TRUE(TIFFIsBigEndian(in.get()));
  ASSERT_FALSE(TIFFIsBigEndian(out.get()));
  // An empty report means the samples kept their values despite the change of byte order.
  EXPECT_EQ(ComparePages(in.get(), out.get()), "");
}

// The fast mode copies compressed blocks unchanged; nothing of that may show
// in the pages or in the progress lines.
TEST(CopyPage, RawModeGivesTheSamePagesAndProgress) {
  struct Case {
    const char* what;
    PageSpec page;
  };
  PageSpec lzw_strips;
  lzw_strips.height = 10;
  lzw_strips.rows_per_strip = 4;
  lzw_strips.compression = COMPRESSION_LZW;
  lzw_strips.more_fields = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  };
  PageSpec tiles;
  tiles.width = 40;
  tiles.height = 20;
  tiles.tile_size = 16;
  tiles.compression = COMPRESSION_ADOBE_DEFLATE;
  PageSpec planes;
  planes.samples = 3;
  planes.height = 9;
  planes.rows_per_strip = 4;
  planes.photometric = PHOTOMETRIC_RGB;
  planes.planar = PLANARCONFIG_SEPARATE;
  planes.compression = COMPRESSION_PACKBITS;
  PageSpec fax;
  fax.width = 100;
  fax.height = 30;
  fax.bits = 1;
  fax.rows_per_strip = 16;
  fax.photometric = PHOTOMETRIC_MINISWHITE;
  fax.compression = COMPRESSION_CCITTFAX4;
  // LSB-first bit order on a G4 fax page must survive the raw copy.
  fax.more_fields = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  };
  for (const Case& c :
       std::vector<Case>{{"LZW strips and predictor", lzw_strips},
                         {"deflate tiles", tiles},
                         {"separate planes", planes},
                         {"G4 fax, reversed bits", fax}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTiff(dir.File("in.tif"), {c.page});
    const CopyResult decoded =
        CopyFirstPage(dir.File("in.tif"), dir.File("decoded.tif"));
    const CopyResult raw =
        CopyFirstPage(dir.File("in.tif"), dir.File("raw.tif"), CopyMode::kRaw);
    EXPECT_TRUE(raw.whole);
    // Raw mode must print the same progress lines as decoding and encoding again.
    EXPECT_EQ(raw.progress, decoded.progress);
    TiffPtr in = OpenForReading(dir.File("in.tif"));
    TiffPtr out = OpenForReading(dir.File("raw.tif"));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(ComparePages(in.get(), out.get()), "");
  }
}

}  // namespace
