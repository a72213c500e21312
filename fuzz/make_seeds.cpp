// Writes the seed inputs of the page-copy fuzzer: tiny TIFF files of the
// kinds the copier treats differently, each behind the fuzzer's choice byte.
//
//   make_seeds OUTDIR

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tiff owns a libtiff handle and closes it with TIFFClose when it leaves scope, so each early
// return in WriteFile still closes the file.
struct Closer {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, Closer>;

// One page to write; the defaults make a 16 by 8, 8-bit, one-sample gray page in one uncompressed
// strip, and the helpers below change only what their kind needs.
struct Page {
  uint32_t width = 16;
  uint32_t height = 8;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rows_per_strip = 0;  // 0: one strip
  // Tiles are square: SetLayout gives this value to both the tile width and the tile length.
  uint32_t tile = 0;            // tiles of this size when not 0
  // Written unencoded as the only strip when not empty: for the codecs
  // libtiff reads but cannot write.
  std::vector<uint8_t> stored;
  // Sets extra fields after the layout and before any block is written, such as a colour map or a
  // predictor.
  std::function<void(TIFF*)> more;
};

// The layout must be set before WriteBlocks, because libtiff derives the block count and block
// size from these fields. A rows_per_strip of 0 becomes the page height, which gives one strip: a
// height of 8 gives ROWSPERSTRIP 8.
void SetLayout(TIFF* tiff, const Page& page) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar);
  if (page.tile > 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 page.rows_per_strip > 0 ? page.rows_per_strip : page.height);
  }
  if (page.more) page.more(tiff);
}

// Gives each block different bytes, so no two blocks are alike. For example, i = 4 in block 0
// gives (1 + 0) * 37 + 4 * 11 = 81. The result is cut to 8 bits.
std::vector<uint8_t> Pattern(tmsize_t size, uint32_t block) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i / 3 + block) * 37 + (i % 5) * 11);
  return bytes;
}

// Stored bytes go in as raw strip 0 and pass no codec. Otherwise each block is filled with a full
// block's worth of pattern and encoded by libtiff with the page's compression.
bool WriteBlocks(TIFF* tiff, const Page& page) {
  if (!page.stored.empty()) {
    std::vector<uint8_t> bytes = page.stored;
    return TIFFWriteRawStrip(tiff, 0, bytes.data(),
                             static_cast<tmsize_t>(bytes.size())) >= 0;
  }
  const bool tiled = page.tile > 0;
  // These counts only hold after SetLayout, since libtiff derives them from the fields it set.
  const uint32_t count =
      tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  for (uint32_t block = 0; block < count; ++block) {
    std::vector<uint8_t> bytes = Pattern(size, block);
    const auto length = static_cast<tmsize_t>(bytes.size());
    const tmsize_t wrote =
        tiled ? TIFFWriteEncodedTile(tiff, block, bytes.data(), length)
              : TIFFWriteEncodedStrip(tiff, block, bytes.data(), length);
    if (wrote < 0) return false;
  }
  return true;
}

// Each page is written as fields, then blocks, then TIFFWriteDirectory, which ends that page so
// the next one starts a new directory. Any failure stops the file and returns false.
bool WriteFile(const std::string& path, const char* mode,
               const std::vector<Page>& pages) {
  Tiff tiff(TIFFOpen(path.c_str(), mode));
  if (!tiff) return false;
  for (const Page& page : pages) {
    SetLayout(tiff.get(), page);
    if (!WriteBlocks(tiff.get(), page) || !TIFFWriteDirectory(tiff.get()))
      return false;
  }
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

// Reads the four bytes at `at` as little-endian, starting from the highest byte: the bytes 01 00
// 00 00 give 1.
uint32_t Little32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t Little16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Gives the first page of a little-endian classic TIFF another value for a
// SHORT field: libtiff will not write some codecs, but it reads them.
bool PatchShortField(std::string& bytes, uint16_t tag, uint16_t value) {
  // In a classic TIFF the first directory's offset sits at byte 4. The directory starts with a
  // 2-byte entry count, followed by 12-byte entries: tag, type, count, then the value field. A
  // SHORT value sits in the first two bytes of that field, so the new value goes at entry+8, low
  // byte first. Returns false when no entry has the tag.
  const uint32_t ifd = Little32(bytes, 4);
  const uint16_t entries = Little16(bytes, ifd);
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + size_t{i} * 12;
    if (Little16(bytes, entry) != tag) continue;
    bytes[entry + 8] = static_cast<char>(value & 0xff);
    bytes[entry + 9] = static_cast<char>(value >> 8);
    return true;
  }
  return false;
}

// One seed file, written as OUTDIR/NAME.bin.
struct Seed {
  const char* name;
  const char* mode;  // libtiff's write mode
  std::vector<Page> pages;
  // The page is written with a codec libtiff can write, and then only the stored compression
  // number is rewritten.
  uint16_t patched_compression = 0;  // given to page 1 afterwards when set
};

// 256 entries per channel, one for each 8-bit index. Multiplying by 257 spreads 0..255 over the
// 16-bit range: 255 * 257 = 65535.
void SetPalette(TIFF* tiff) {
  std::vector<uint16_t> red(256), green(256), blue(256);
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint16_t>(i * 257);
    green[i] = static_cast<uint16_t>((255 - i) * 257);
    blue[i] = static_cast<uint16_t>((i * 7 % 256) * 257);
  }
  TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

// libtiff takes RGB rows here and converts them to YCbCr itself; that is why the jpeg seed is
// marked PHOTOMETRIC_YCBCR.
void SetRgbJpeg(TIFF* tiff) {
  TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

// A JPEG strip that holds its own tables, as old-style JPEG files do.
void SetWholeJpegStrips(TIFF* tiff) {
  // The old-jpeg seed uses this page and afterwards has its compression rewritten to
  // COMPRESSION_OJPEG.
  TIFFSetField(tiff, TIFFTAG_JPEGTABLESMODE, 0);
}

void SetAlpha(TIFF* tiff) {
  // One extra sample of unassociated alpha, which makes the page's four samples RGB plus alpha.
  const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
}

// 32-bit IEEE samples, paired with the floating-point predictor.
void SetFloat(TIFF* tiff) {
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
}

void SetHorizontalPredictor(TIFF* tiff) {
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

void SetFaxAndTexts(TIFF* tiff) {
  TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 98.0);
  TIFFSetField(tiff, TIFFTAG_PAGENAME, "fax");
  TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "seed");
}

Page Gray(uint16_t compression, uint32_t rows_per_strip = 0) {
  Page page;
  page.compression = compression;
  page.rows_per_strip = rows_per_strip;
  return page;
}

Page Bilevel(uint16_t compression) {
  Page page;
  page.width = 40;
  page.height = 12;
  page.bits = 1;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = compression;
  return page;
}

Page Rgb(uint16_t compression) {
  Page page;
  page.samples = 3;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = compression;
  return page;
}

// 20 by 18 pixels in 16 by 16 tiles gives 2 tiles across and 2 down, 4 tiles in all, with the
// right and bottom tiles running past the image.
Page Tiled(uint16_t compression, uint16_t bits) {
  Page page;
  page.width = 20;
  page.height = 18;
  page.bits = bits;
  page.tile = 16;
  page.compression = compression;
  return page;
}

Page WithMore(Page page, std::function<void(TIFF*)> more) {
  page.more = std::move(more);
  return page;
}

// A 2-bit page of literal rows: a row-type byte, then the row's 4 bytes.
Page NextPage() {
  // Each of the 8 rows is 1 row-type byte plus 4 bytes, which hold 16 pixels of 2 bits; that makes
  // 40 stored bytes.
  Page page = Gray(COMPRESSION_NEXT);
  page.bits = 2;
  for (uint32_t row = 0; row < page.height; ++row) {
    page.stored.push_back(0x00);
    for (uint8_t i = 0; i < 4; ++i)
      page.stored.push_back(static_cast<uint8_t>(row * 29 + i * 71));
  }
  return page;
}

// A 4-bit page whose rows are each one value followed by a run of 15.
Page ThunderScanPage() {
  // Each row is 2 bytes, 16 pixels of 4 bits, and 8 rows make 16 stored bytes.
  Page page = Gray(COMPRESSION_THUNDERSCAN);
  page.bits = 4;
  for (uint32_t row = 0; row < page.height; ++row) {
    page.stored.push_back(
        static_cast<uint8_t>(0xc0 | (row & 15)));  // a raw value
    page.stored.push_back(0x0f);                   // a run
  }
  return page;
}

// Pages with several kinds, such as mixed and gray-strips, also cover later directories. The order
// of this list decides each seed's choice byte.
std::vector<Seed> Seeds() {
  Page fax = WithMore(Bilevel(COMPRESSION_CCITTFAX3), SetFaxAndTexts);
  Page palette = WithMore(Gray(COMPRESSION_LZW), SetPalette);
  palette.photometric = PHOTOMETRIC_PALETTE;
  Page jpeg = WithMore(Rgb(COMPRESSION_JPEG), SetRgbJpeg);
  jpeg.width = 16;
  jpeg.height = 16;
  jpeg.photometric = PHOTOMETRIC_YCBCR;
  Page whole_jpeg = WithMore(Rgb(COMPRESSION_JPEG), SetWholeJpegStrips);
  whole_jpeg.width = 16;
  whole_jpeg.height = 16;
  Page planar = WithMore(Rgb(COMPRESSION_PACKBITS), SetAlpha);
  planar.samples = 4;
  planar.planar = PLANARCONFIG_SEPARATE;
  planar.rows_per_strip = 4;
  Page floats = WithMore(Gray(COMPRESSION_ADOBE_DEFLATE), SetFloat);
  floats.bits = 32;
  Page cmyk = Rgb(COMPRESSION_LZW);
  cmyk.samples = 4;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  Page wide = Gray(COMPRESSION_NONE, 3);
  wide.bits = 16;
  Page webp = Rgb(COMPRESSION_WEBP);
  return {
      {"gray-strips",
       "wl",
       {Gray(COMPRESSION_NONE, 3), Gray(COMPRESSION_NONE)}},
      {"fax-g3", "wl", {fax, fax}},
      {"fax-g4", "wl", {Bilevel(COMPRESSION_CCITTFAX4)}},
      {"fax-rle", "wl", {Bilevel(COMPRESSION_CCITTRLE)}},
      {"packbits", "wl", {Gray(COMPRESSION_PACKBITS, 2)}},
      {"rgb-lzw-predictor",
       "wl",
       {WithMore(Rgb(COMPRESSION_LZW), SetHorizontalPredictor)}},
      {"tiled-deflate-16", "wl", {Tiled(COMPRESSION_ADOBE_DEFLATE, 16)}},
      {"palette", "wl", {palette}},
      {"jpeg-ycbcr", "wl", {jpeg}},
      {"planar-alpha", "wl", {planar}},
      {"float", "wl", {floats}},
      {"cmyk", "wl", {cmyk}},
      {"big-endian-16", "wb", {wide, wide}},
      {"bigtiff",
       "w8l",
       {Gray(COMPRESSION_LZW, 4), Tiled(COMPRESSION_NONE, 8)}},
      {"next", "wl", {NextPage()}},
      {"thunderscan", "wl", {ThunderScanPage()}},
      {"webp", "wl", {webp}},
      {"mixed",
       "wl",
       {Bilevel(COMPRESSION_CCITTFAX4), Gray(COMPRESSION_LZW, 5),
        Tiled(COMPRESSION_PACKBITS, 8)}},
      {"old-jpeg", "wl", {whole_jpeg}, COMPRESSION_OJPEG},
  };
}

// Writes the seed, preceded by its choice byte, into folder.
bool WriteSeed(const Seed& seed, uint8_t choice, const std::string& folder) {
  // The scratch file is removed even when writing failed. Any patch is applied to the bytes read
  // back, never to the file.
  const std::string scratch = folder + "/.scratch.tif";
  bool written = WriteFile(scratch, seed.mode, seed.pages);
  std::string bytes = ReadAll(scratch);
  std::remove(scratch.c_str());
  if (written && seed.patched_compression != 0)
    written =
        PatchShortField(bytes, TIFFTAG_COMPRESSION, seed.patched_compression);
  if (!written) return false;
  // The choice byte comes first, then the TIFF bytes exactly as written.
  std::ofstream out(folder + "/" + seed.name + ".bin", std::ios::binary);
  out.put(static_cast<char>(choice));
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 on wrong usage and with 1 when any seed could not be written; the other seeds are
// still written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds OUTDIR\n", stderr);
    return 2;
  }
  int status = 0;
  uint8_t choice = 0;
  for (const Seed& seed : Seeds()) {
    const uint16_t compression = seed.pages.front().compression;
    // A seed whose first page's codec libtiff was not built with is skipped and takes no choice
    // value. For old-jpeg this is the JPEG it is written with, not the OJPEG it is patched to.
    if (!TIFFIsCODECConfigured(compression)) continue;
    // Choices cycle through 0 to 7 over the seeds that are written.
    if (!WriteSeed(seed, choice++ % 8, argv[1])) {
      std::fprintf(stderr, "make_seeds: could not write %s\n", seed.name);
      status = 1;
    }
  }
  return status;
}
