/*
 * Writes a page as an 8-bit RGB page instead of its own encoding. TIFFRGBAImage decodes it in
 * bands of rows, and each band is packed from RGBA to RGB in place and encoded as one LZW strip
 * through the BlockOut encoder. The Reencoding stored in the result names the encoding tags to
 * drop and the RGB entries that replace them. A band that fails to decode is written blank, which
 * keeps the strip count. The page is kDamaged when a band is blank or a strip is written short.
 */
#include "rgbapage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "blocks.h"

namespace {

// What says how the old samples were encoded: none of it holds for the
// RGB page written in their place.
constexpr std::array<uint16_t, 35> kEncodingTags = {
    TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,
    TIFFTAG_BITSPERSAMPLE,
    TIFFTAG_SAMPLESPERPIXEL,
    TIFFTAG_PLANARCONFIG,
    TIFFTAG_ROWSPERSTRIP,
    TIFFTAG_TILEWIDTH,
    TIFFTAG_TILELENGTH,
    TIFFTAG_TILEDEPTH,
    TIFFTAG_EXTRASAMPLES,
    TIFFTAG_SAMPLEFORMAT,
    TIFFTAG_MINSAMPLEVALUE,
    TIFFTAG_MAXSAMPLEVALUE,
    TIFFTAG_SMINSAMPLEVALUE,
    TIFFTAG_SMAXSAMPLEVALUE,
    TIFFTAG_YCBCRSUBSAMPLING,
    TIFFTAG_YCBCRPOSITIONING,
    TIFFTAG_YCBCRCOEFFICIENTS,
    TIFFTAG_REFERENCEBLACKWHITE,
    TIFFTAG_TRANSFERFUNCTION,
    TIFFTAG_PREDICTOR,
    TIFFTAG_JPEGTABLES,
    TIFFTAG_COLORMAP,
    TIFFTAG_FILLORDER,
    TIFFTAG_NUMBEROFINKS,
    TIFFTAG_INKNAMES,
    TIFFTAG_JPEGPROC,
    TIFFTAG_JPEGIFOFFSET,
    TIFFTAG_JPEGIFBYTECOUNT,
    TIFFTAG_JPEGRESTARTINTERVAL,
    TIFFTAG_JPEGLOSSLESSPREDICTORS,
    TIFFTAG_JPEGPOINTTRANSFORM,
    TIFFTAG_JPEGQTABLES,
    TIFFTAG_JPEGDCTABLES,
    TIFFTAG_JPEGACTABLES,
};

// Each band aims at this many bytes of 4-byte RGBA pixels; RowsPerBand rounds the band to whole
// strips or rows of tiles.
constexpr uint32_t kBandBytes = 1 << 20;

struct ImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Bands hold whole strips or rows of tiles: a decoder such as old-style
// JPEG cannot stop in the middle of one.
uint32_t RowsPerBand(TIFF* reader, uint32_t width, uint32_t height) {
  uint32_t unit = height;
  if (TIFFIsTiled(reader)) {
    TIFFGetField(reader, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(reader, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  // Clamping turns a RowsPerStrip of 0, or one larger than the image, into a value from 1 to the
  // height. For example, with width 1000, 16-row strips and height 5000: 1048576/4/1000 = 262, and
  // 262/16 = 16 units, giving 256-row bands. A row wider than the budget still gets one unit.
  unit = std::clamp<uint32_t>(unit, 1, height);
  const uint32_t units = std::max<uint32_t>(kBandBytes / 4 / width / unit, 1);
  // The product is taken in 64 bits because it can pass 32 bits before the height caps it.
  return std::min<uint64_t>(uint64_t{units} * unit, height);
}

void SetRgbLayout(TIFF* encoder, uint32_t width, uint32_t height,
                  uint32_t rows_per_band) {
  TIFFSetField(encoder, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(encoder, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(encoder, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(encoder, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(encoder, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(encoder, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(encoder, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(encoder, TIFFTAG_ROWSPERSTRIP, rows_per_band);
}

// The entries of the RGB page in place of those of the old encoding.
Reencoding RgbEncoding(uint32_t rows_per_band) {
  Reencoding encoding;
  // Every encoding tag is dropped, and those an RGB page needs come back among the new entries
  // with their RGB values.
  encoding.dropped.assign(kEncodingTags.begin(), kEncodingTags.end());
  encoding.entries = {
      NumbersEntry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8}),
      NumbersEntry(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW}),
      NumbersEntry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB}),
      NumbersEntry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3}),
      NumbersEntry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rows_per_band}),
      NumbersEntry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG}),
  };
  return encoding;
}

// Packs RGBA pixels into RGB bytes in the same buffer.
void PackRgb(uint32_t* pixels, size_t count) {
  // Works in place because the 3 bytes written for pixel i end before byte 4*(i+1), where pixel
  // i+1 starts, and pixel i was first read into a local.
  auto* bytes = reinterpret_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    bytes[3 * i] = static_cast<uint8_t>(TIFFGetR(pixel));
    bytes[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(pixel));
    bytes[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(pixel));
  }
}

PageOutcome Refuse(const PageLabel& page, const Report& report,
                   const char* why) {
  ShowMessage(report.messages,
              "Could not decode page %s: %s; the page was left out",
              PageOfFile(page).c_str(), why);
  return PageOutcome::kNotWritten;
}

}  // namespace

void CopyPageAsRgb(TIFF* reader, BlockOut& out, const PageLabel& page,
                   const Report& report, CopiedPage& copied) {
  // Receives libtiff's reason when the page cannot be decoded.
  char why[1024] = "";
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, reader, 0, why)) {
    copied.outcome = Refuse(page, report, why);
    return;
  }
  std::unique_ptr<TIFFRGBAImage, ImageEnd> image_guard(&image);
  // Ask for the rows in the order they are stored, so that the orientation
  // tag carried with the page still describes them.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(reader, TIFFTAG_ORIENTATION, &orientation);
  image.req_orientation = orientation;

  const uint32_t width = image.width;
  const uint32_t height = image.height;
  if (width == 0 || height == 0) {
    copied.outcome = Refuse(page, report, "it is empty");
    return;
  }
  const uint32_t rows = RowsPerBand(reader, width, height);
  std::unique_ptr<void, BufferFree> buffer(
      _TIFFmalloc(static_cast<tmsize_t>(width) * rows * 4));
  // Both failures are caught before the encoder is touched, so a refused page has nothing stored.
  if (!buffer || out.encoder() == nullptr) {
    copied.outcome = Refuse(page, report, "not enough memory");
    return;
  }
  SetRgbLayout(out.encoder(), width, height, rows);
  copied.reencoding = RgbEncoding(rows);
  copied.tiled = false;
  auto* pixels = static_cast<uint32_t*>(buffer.get());
  uint32_t blank_bands = 0;
  bool written = true;
  uint32_t strip = 0;
  for (uint32_t row = 0; row < height; row += rows, ++strip) {
    const uint32_t band = std::min(rows, height - row);
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    const size_t count = static_cast<size_t>(width) * band;
    // The amount progress reports as taken from the input: the band's RGB size, or -1 for a band
    // that failed.
    tmsize_t read = static_cast<tmsize_t>(count * 3);
    // What a failing decoder leaves unwritten comes out blank, never as
    // the previous band's pixels.
    std::memset(pixels, 0, count * 4);
    if (!TIFFRGBAImageGet(&image, pixels, width, band)) {
      // A blank band keeps the page, and the pages after it, readable.
      std::memset(pixels, 0, count * 4);
      ++blank_bands;
      read = -1;
    }
    // A blank band is packed and encoded like any other, so strip numbers keep step with rows.
    PackRgb(pixels, count);
    const tmsize_t size = static_cast<tmsize_t>(count * 3);
    const tmsize_t wrote = out.Encode(strip, false, pixels, size);
    // One short strip marks the whole page, but the loop still writes the remaining bands.
    written = written && wrote == size;
    PrintBlockProgress(report, read, read < 0 ? 0 : wrote);
  }
  if (blank_bands > 0) {
    ShowMessage(report.messages,
                "Could not decode %u of the %u bands of rows of page %s; they "
                "were written blank",
                blank_bands, strip, PageOfFile(page).c_str());
  }
  if (!written) {
    ShowMessage(report.messages, "Could not write page %s whole",
                PageOfFile(page).c_str());
  }
  // Equals the number of bands: for height 5000 and 256-row bands, 20 strips, the last of 136
  // rows.
  copied.blocks = strip;
  copied.outcome =
      blank_bands == 0 && written ? PageOutcome::kWhole : PageOutcome::kDamaged;
}
