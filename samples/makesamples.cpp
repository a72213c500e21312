// Writes the small sample documents the README's demo runs on: a scanned
// letter of several pages and a colour cover page.
#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The deleter lets unique_ptr close the TIFF on every return path, including the early failure
// returns in WriteLetter.
struct Closer {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, Closer>;

// A bilevel A6 page at 200 dpi under CCITT G4, with bands of "text" whose
// layout depends on the page number.
bool WriteLetterPage(TIFF* tiff, int page) {
  // Each row is 832 bits, which is 104 bytes. With ROWSPERSTRIP equal to the height, all 1168 rows
  // fit in strip 0, so one TIFFWriteEncodedStrip call writes the whole page.
  const uint32_t width = 832;
  const uint32_t height = 1168;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  const std::string name = "letter page " + std::to_string(page);
  TIFFSetField(tiff, TIFFTAG_PAGENAME, name.c_str());
  // Each byte holds 8 pixels, high bit first. Under MINISWHITE a set bit is black, so the
  // zero-filled buffer starts as a white page.
  std::vector<uint8_t> image(width / 8 * height, 0);
  // A band starts every 28 rows and is 14 rows tall. For page 1 at y = 84, line is 3 and end is
  // 832 - 80 - (212 % 300) = 540, so the band covers x from 80 to 539.
  for (uint32_t y = 80; y + 20 < height - 80; y += 28) {
    const uint32_t line = y / 28;
    const uint32_t end = width - 80 - ((line * 37 + page * 101) % 300);
    // Every seventh group of 9 columns, shifted by line and page, stays white, which breaks each
    // band into words.
    for (uint32_t row = y; row < y + 14; ++row)
      for (uint32_t x = 80; x < end; ++x)
        if ((x / 9 + line + page) % 7 != 0)
          image[row * (width / 8) + x / 8] |=
              static_cast<uint8_t>(0x80 >> (x % 8));
  }
  // TIFFWriteEncodedStrip returns -1 on failure, so any non-negative size counts as success.
  return TIFFWriteEncodedStrip(tiff, 0, image.data(),
                               static_cast<tmsize_t>(image.size())) >= 0;
}

// An RGB cover page under LZW with a predictor, in centimetres.
bool WriteCoverPage(TIFF* tiff) {
  const uint32_t width = 300;
  const uint32_t height = 420;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 32);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 28.35);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 28.35);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "cover");
  // With contiguous planar configuration each scanline is R, G, B interleaved: 900 bytes for 300
  // pixels.
  std::vector<uint8_t> row(width * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Red rises across the page from 0 to 254 (299 * 255 / 300), green rises down the page, and
      // blue forms a 30-pixel checkerboard of 0 and 200.
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>(((x / 30 + y / 30) % 2) * 200);
    }
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  return true;
}

// Each page's fields and strip are set before TIFFWriteDirectory closes that page and starts the
// next directory. The loop stops at the first failure.
bool WriteLetter(const std::string& path, int pages) {
  Tiff tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) return false;
  for (int page = 1; page <= pages; ++page) {
    if (!WriteLetterPage(tiff.get(), page) || !TIFFWriteDirectory(tiff.get()))
      return false;
  }
  return true;
}

bool WriteCover(const std::string& path) {
  Tiff tiff(TIFFOpen(path.c_str(), "w"));
  // The cover's directory is written only if every scanline was written.
  return tiff && WriteCoverPage(tiff.get()) && TIFFWriteDirectory(tiff.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makesamples FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!WriteLetter(folder + "/letter.tif", 5) ||
      !WriteCover(folder + "/cover.tif")) {
    std::fprintf(stderr, "makesamples: could not write the samples\n");
    return 1;
  }
  return 0;
}
