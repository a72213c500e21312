// Strips too large to decode whole are read a row at a time: damage in
// them must still be found, and told and handled as in any other strip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combine.h"
#include "fixtures.h"

namespace {

// One strip of 4096 x 4200 gray bytes, 17.2 MB decoded: past the 16 MiB a
// strip may take whole. The pattern packs it into a few hundred kilobytes.
PageSpec OneStripPage(uint16_t compression, bool big) {
  PageSpec page;
  page.width = big ? 4096 : 64;
  page.height = big ? 4200 : 48;
  page.compression = compression;
  return page;
}

// A small page to join after the one under test, to show that the run
// goes on past it.
PageSpec AfterPage() {
  PageSpec page;
  page.seed = 9;
  return page;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

struct StoredStrip {
  uint64_t offset = 0;
  uint64_t size = 0;
};

StoredStrip FirstStrip(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  return {TIFFGetStrileOffset(tiff.get(), 0),
          TIFFGetStrileByteCount(tiff.get(), 0)};
}

// Overwrites 200 bytes halfway through the first strip, or its first bytes
// when it is shorter than that: the rows before the damage still decode.
void DamageFirstStrip(const std::string& path) {
  const StoredStrip strip = FirstStrip(path);
  ASSERT_GT(strip.size, 16u);
  std::string bytes = ReadWholeFile(path);
  const uint64_t length = std::min<uint64_t>(200, strip.size / 2);
  const uint64_t at = strip.offset + (strip.size > 400 ? strip.size / 2 : 0);
  bytes.replace(at, length, length, '\xff');
  WriteWholeFile(path, bytes);
}

std::string RawFirstStrip(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  std::string bytes(TIFFGetStrileByteCount(tiff.get(), 0), '\0');
  const tmsize_t got = TIFFReadRawStrip(tiff.get(), 0, bytes.data(),
                                        static_cast<tmsize_t>(bytes.size()));
  return got == static_cast<tmsize_t>(bytes.size()) ? bytes : std::string();
}

// True when libtiff cannot decode the first strip whole: the fixture is
// damaged as a reader would find it.
bool Undecodable(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return false;
  std::vector<uint8_t> decoded(static_cast<size_t>(TIFFStripSize(tiff.get())));
  return TIFFReadEncodedStrip(tiff.get(), 0, decoded.data(),
                              static_cast<tmsize_t>(decoded.size())) < 0;
}

const char* CodecName(uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  return codec != nullptr ? codec->name : "?";
}

// Deflate and Zstandard pages are checked, then carried as they are
// stored; LZW pages are decoded and encoded again. A damaged strip of
// either kind, large or small, is told the same way, keeps its compressed
// bytes and fails the run; its progress line shows that nothing could be
// read. The page after it is copied whole.
TEST(BigStripTest, DamagedStripIsToldAndKeptAsStoredWhateverItsSize) {
  std::vector<uint16_t> codecs = {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW};
  if (TIFFIsCODECConfigured(COMPRESSION_ZSTD))
    codecs.push_back(COMPRESSION_ZSTD);
  for (const uint16_t codec : codecs) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(CodecName(codec)) + (big ? ", big" : ", small"));
      TempDir dir;
      const std::string in = dir.File("in.tif");
      const std::string after = dir.File("after.tif");
      const std::string out = dir.File("out.tif");
      WriteTiff(in, {OneStripPage(codec, big)});
      WriteTiff(after, {AfterPage()});
      DamageFirstStrip(in);
      ASSERT_TRUE(Undecodable(in));
      const std::string stored = RawFirstStrip(in);
      ASSERT_FALSE(stored.empty());

      const RunResult run = RunDriver(RunCombine, {in, after, out});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.messages,
                std::vector<std::string>{
                    "Could not read 1 of the 1 strips of page 1 of " + in +
                    "; their compressed data were written unchanged"});
      EXPECT_EQ(FirstLine(run.progress), "Strip read: -1, Strip wrote: " +
                                             std::to_string(stored.size()) +
                                             "\n");
      EXPECT_TRUE(RawFirstStrip(out) == stored) << "stored bytes changed";
      EXPECT_EQ(PageSeeds(out), (std::vector<int>{-1, 9}));
    }
  }
}

// Undamaged, a big strip reads through and shows its decoded size; /RAW
// does not decode, so it neither finds the damage nor fails.
TEST(BigStripTest, WholeStripShowsItsSizeAndRawModeCarriesDamage) {
  for (const uint16_t codec : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW}) {
    SCOPED_TRACE(CodecName(codec));
    TempDir dir;
    const std::string in = dir.File("in.tif");
    const std::string after = dir.File("after.tif");
    WriteTiff(in, {OneStripPage(codec, true)});
    WriteTiff(after, {AfterPage()});
    const std::string size_line =
        "Strip read: 17203200, Strip wrote: 17203200\n";
    const RunResult whole =
        RunDriver(RunCombine, {in, after, dir.File("whole.tif")});
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.messages.empty());
    EXPECT_EQ(FirstLine(whole.progress), size_line);
    TiffPtr from = OpenForReading(in);
    TiffPtr to = OpenForReading(dir.File("whole.tif"));
    ASSERT_TRUE(from && to);
    EXPECT_EQ(PageBytes(to.get()), PageBytes(from.get()));

    DamageFirstStrip(in);
    const RunResult raw =
        RunDriver(RunCombine, {"/RAW", in, after, dir.File("raw.tif")});
    EXPECT_EQ(raw.status, 0);
    EXPECT_TRUE(raw.messages.empty());
    EXPECT_EQ(FirstLine(raw.progress), size_line);
    EXPECT_TRUE(RawFirstStrip(dir.File("raw.tif")) == RawFirstStrip(in))
        << "stored bytes changed";
  }
}

// A bilevel page of 16384 x 8200 in one G4 strip (16.8 MB decoded): rows
// with a few black runs that move from row to row.
void WriteBigFaxPage(const std::string& path) {
  constexpr uint32_t kWidth = 16384;
  constexpr uint32_t kHeight = 8200;
  TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, kHeight);
  const size_t row_bytes = kWidth / 8;
  std::vector<uint8_t> image(row_bytes * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t run = 0; run < 4; ++run) {
      const size_t first = (y * 7 + run * 4099) % (row_bytes - 40);
      std::fill_n(image.begin() + y * row_bytes + first, 3 + run * 5, 0xff);
    }
  }
  ASSERT_GE(TIFFWriteEncodedStrip(tiff.get(), 0, image.data(),
                                  static_cast<tmsize_t>(image.size())),
            0);
  ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
}

// True when every row of the first strip comes out of libtiff one at a
// time, whatever libtiff said of them on the way.
bool RowsComeOut(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return false;
  uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff.get())));
  for (uint32_t y = 0; y < height; ++y)
    if (TIFFReadScanline(tiff.get(), row.data(), y, 0) < 0) return false;
  return true;
}

// The fax decoders tell of a bad code and still hand out rows of their
// guess: a big strip copied by rows would then carry the guess. It must be
// taken as damaged, its errors told once, and its stored bytes kept.
TEST(BigStripTest, FaxStripThatToldOfDamageKeepsItsStoredBytes) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  WriteBigFaxPage(in);
  const StoredStrip strip = FirstStrip(in);
  ASSERT_GT(strip.size, 1000u);
  std::string bytes = ReadWholeFile(in);
  for (uint64_t i = 0; i < 8; ++i)
    bytes[strip.offset + strip.size * 2 / 5 + i] =
        static_cast<char>(0xa5 ^ ((i * 37) & 0xff));
  WriteWholeFile(in, bytes);
  ASSERT_TRUE(RowsComeOut(in)) << "the fixture no longer shows the fault";
  const std::string stored = RawFirstStrip(in);

  const RunResult run = RunDriver(RunCombine, {in, in, out});
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.front(),
            "Could not read 1 of the 1 strips of page 1 of " + in +
                "; their compressed data were written unchanged");
  EXPECT_TRUE(RawFirstStrip(out) == stored) << "stored bytes changed";
}

}  // namespace
