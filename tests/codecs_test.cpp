// Pages whose image data must not be decoded and encoded again, and pages
// that cannot travel at all: each in the default mode and with /RAW.
#include <gtest/gtest.h>

#include "combine.h"
#include "fixtures.h"
#include "split.h"

namespace {

// Every stored block of a page, as its compressed bytes.
std::vector<std::string> RawBlocks(TIFF* tiff) {
  std::vector<std::string> blocks;
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tiff); ++i) {
    std::string bytes(TIFFGetStrileByteCount(tiff, i), '\0');
    TIFFReadRawStrip(tiff, i, bytes.data(),
                     static_cast<tmsize_t>(bytes.size()));
    blocks.push_back(bytes);
  }
  return blocks;
}

// Every page of `out` holds the compressed bytes of the first page of `in`
// and decodes to the same pixels as far as it decodes.
void ExpectPagesCarriedUnchanged(const std::string& in, const std::string& out,
                                 int pages) {
  TiffPtr from = OpenForReading(in);
  TiffPtr to = OpenForReading(out);
  ASSERT_TRUE(from && to);
  int seen = 0;
  do {
    ++seen;
    EXPECT_EQ(RawBlocks(to.get()), RawBlocks(from.get())) << "page " << seen;
    EXPECT_EQ(PageBytes(to.get()), PageBytes(from.get())) << "page " << seen;
  } while (TIFFReadDirectory(to.get()));
  EXPECT_EQ(seen, pages);
}

PageSpec PixarLogGray() {
  PageSpec page;
  page.width = 64;
  page.height = 48;
  page.compression = COMPRESSION_PIXARLOG;
  return page;
}

PageSpec LossyLerc() {
  PageSpec page;
  page.width = 64;
  page.height = 48;
  page.compression = COMPRESSION_LERC;
  page.more_fields = [](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_LERC_MAXZERROR, 2.0);
  };
  return page;
}

// A G3 fax of three strips whose second strip holds nothing but zero bits,
// which this libtiff cannot decode.
void WriteFaxWithDamagedStrip(const std::string& path) {
  PageSpec page;
  page.width = 64;
  page.height = 24;
  page.bits = 1;
  page.rows_per_strip = 8;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = COMPRESSION_CCITTFAX3;
  WriteTiff(path, {page});
  uint64_t offset = 0;
  uint64_t size = 0;
  {
    TiffPtr tiff = OpenForReading(path);
    ASSERT_TRUE(tiff);
    offset = TIFFGetStrileOffset(tiff.get(), 1);
    size = TIFFGetStrileByteCount(tiff.get(), 1);
  }
  std::string bytes = ReadWholeFile(path);
  bytes.replace(offset, size, size, '\0');
  WriteWholeFile(path, bytes);
}

// Pixarlog keeps RGB pages but turns gray ones to white, and LERC loses its
// error bound: their compressed bytes must arrive as they were.
TEST(CodecTest, PagesThatEncodingAgainWouldChangeArriveUnchanged) {
  struct Case {
    const char* what;
    PageSpec page;
  };
  for (const Case& c :
       std::vector<Case>{{"PixarLog, 8-bit gray", PixarLogGray()},
                         {"LERC, lossy", LossyLerc()}}) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (raw ? ", /RAW" : ""));
      TempDir dir;
      const std::string in = dir.File("in.tif");
      const std::string out = dir.File("out.tif");
      WriteTiff(in, {c.page});
      std::vector<std::string> args = {in, in, out};
      if (raw) args.insert(args.begin(), "/RAW");
      const RunResult run = RunDriver(RunCombine, args);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.messages.empty());
      ExpectPagesCarriedUnchanged(in, out, 2);
    }
  }
}

// A strip this libtiff cannot decode is written as its compressed bytes.
// Only the default mode decodes, so only it can tell.
TEST(CodecTest, UndecodableStripKeepsItsCompressedBytes) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "/RAW" : "default");
    TempDir dir;
    const std::string in = dir.File("fax.tif");
    const std::string out = dir.File("out.tif");
    WriteFaxWithDamagedStrip(in);
    std::vector<std::string> args = {"/C", "1", in, out};
    if (raw) args.insert(args.begin(), "/RAW");
    const RunResult run = RunDriver(RunSplit, args);
    if (raw) {
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.messages.empty());
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.messages,
                std::vector<std::string>{
                    "Could not read 1 of the 3 strips of page 1 of " + in +
                    "; their compressed data were written unchanged"});
    }
    TiffPtr from = OpenForReading(in);
    TiffPtr to = OpenForReading(dir.File("out1.tif"));
    ASSERT_TRUE(from && to);
    EXPECT_EQ(RawBlocks(to.get()), RawBlocks(from.get()));
  }
}

// A page of 16-bit samples, big-endian, under a compression number this
// libtiff does not know: its bytes can only be carried as they are.
void WriteUnknownCodecPage(const std::string& path) {
  TiffPtr tiff(TIFFOpen(path.c_str(), "wb"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_COMPRESSION, 50002));
  std::string bytes = "\x0d\x00 unknown codec!";
  ASSERT_EQ(TIFFWriteRawStrip(t, 0, bytes.data(), 16), 16);
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

// Its compressed bytes moved into a little-endian file would be read with
// every sample swapped: joined after a little-endian input the page is left
// out and told; split on its own it keeps its byte order and its bytes.
TEST(CodecTest, WideSamplesNeverChangeByteOrderUnderAnUnknownCodec) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "/RAW" : "default");
    TempDir dir;
    const std::string little = dir.File("little.tif");
    const std::string big = dir.File("big.tif");
    const std::string out = dir.File("out.tif");
    WriteTiff(little, NumberedPages(1, 30));
    WriteUnknownCodecPage(big);
    const std::vector<std::string> mode =
        raw ? std::vector<std::string>{"/RAW"} : std::vector<std::string>{};

    std::vector<std::string> join = mode;
    join.insert(join.end(), {little, big, out});
    const RunResult joined = RunDriver(RunCombine, join);
    EXPECT_EQ(joined.status, 1);
    ASSERT_EQ(joined.messages.size(), 1u);
    EXPECT_NE(joined.messages[0].find("Page 1 of " + big), std::string::npos)
        << joined.messages[0];
    EXPECT_NE(joined.messages[0].find("other byte order"), std::string::npos);
    EXPECT_NE(joined.messages[0].find("left out"), std::string::npos);
    EXPECT_EQ(PageSeeds(out), std::vector<int>{30});

    std::vector<std::string> split = mode;
    split.insert(split.end(), {"/C", "1", big, dir.File("part.tif")});
    const RunResult parts = RunDriver(RunSplit, split);
    EXPECT_EQ(parts.status, 0);
    TiffPtr from = OpenForReading(big);
    TiffPtr to = OpenForReading(dir.File("part1.tif"));
    ASSERT_TRUE(from && to);
    EXPECT_TRUE(TIFFIsBigEndian(to.get()));
    EXPECT_EQ(RawBlocks(to.get()), RawBlocks(from.get()));
  }
}

}  // namespace
