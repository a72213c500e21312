// Writes the benchmark's documents. Every page is a function of its index
// alone, so a document of any length is cheap to make and two halves written
// apart hold exactly the pages of the whole.
//
//   makedoc KIND PAGES OUT.tif [FIRST.tif SECOND.tif]
//
// KIND is one of:
//   g4     bilevel A4 at 300 dpi (2480x3508), CCITT G4, one strip per page,
//          lines of word-like marks that change with the page
//   lzw1   the same pages under LZW
//   rgb    RGB 1700x2200, LZW, 16 rows per strip
//   large  RGB 12000x12000, LZW, 16 rows per strip: one page is 412 MiB
//          decoded, the work of 37 rgb pages
//   jpeg   the same pictures as YCbCr JPEG, quality 75, 16 rows per strip
//   small  200x100 8-bit gray, uncompressed
//   tiny   16x16 8-bit gray, uncompressed
//   owned  200x100 8-bit gray under LZW, each page with an EXIF directory
//          and two reduced-resolution levels under its SubIFD tag
//   deflate16  2048x2048 16-bit gray in 256x256 tiles, Adobe Deflate with
//          the horizontal predictor: a microscope's or a GIS raster's page
//   strip16  4096x4000 8-bit gray under LZW in one strip: 16 MB a strip
//   noise  RGB 4096x4096 in 512x512 tiles of noise, uncompressed: 48 MiB a
//          page that no codec could shrink
//
// With FIRST.tif and SECOND.tif, pages 1 to PAGES/2 also go to FIRST.tif and
// the rest to SECOND.tif: the inputs of a join whose result is OUT.tif. Each
// page is drawn once and written to every file that holds it.
#include <malloc.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Kind {
  kG4,
  kLzw1,
  kRgb,
  kLarge,
  kJpeg,
  kSmall,
  kTiny,
  kOwned,
  kDeflate16,
  kStrip16,
  kNoise
};

struct Layout {
  uint32_t width;
  uint32_t height;
  uint16_t samples;
  uint16_t bits;
  uint16_t compression;
  uint32_t rows_per_strip;
  double dpi;
  uint32_t tile = 0;  // the side of a square tile; 0 for strips
};

Layout LayoutOf(Kind kind) {
  switch (kind) {
    case Kind::kG4:
      return {2480, 3508, 1, 1, COMPRESSION_CCITTFAX4, 3508, 300.0};
    case Kind::kLzw1:
      return {2480, 3508, 1, 1, COMPRESSION_LZW, 3508, 300.0};
    case Kind::kRgb:
      return {1700, 2200, 3, 8, COMPRESSION_LZW, 16, 200.0};
    case Kind::kLarge:
      return {12000, 12000, 3, 8, COMPRESSION_LZW, 16, 200.0};
    case Kind::kJpeg:
      return {1700, 2200, 3, 8, COMPRESSION_JPEG, 16, 200.0};
    case Kind::kSmall:
      return {200, 100, 1, 8, COMPRESSION_NONE, 100, 72.0};
    case Kind::kTiny:
      return {16, 16, 1, 8, COMPRESSION_NONE, 16, 72.0};
    case Kind::kOwned:
      return {200, 100, 1, 8, COMPRESSION_LZW, 100, 72.0};
    case Kind::kDeflate16:
      return {2048, 2048, 1, 16, COMPRESSION_ADOBE_DEFLATE, 0, 72.0, 256};
    case Kind::kStrip16:
      return {4096, 4000, 1, 8, COMPRESSION_LZW, 4000, 72.0};
    case Kind::kNoise:
      return {4096, 4096, 3, 8, COMPRESSION_NONE, 0, 72.0, 512};
  }
  return {};
}

bool ParseKind(const std::string& name, Kind* kind) {
  static const std::array<std::pair<const char*, Kind>, 11> kKinds = {{
      {"g4", Kind::kG4},
      {"lzw1", Kind::kLzw1},
      {"rgb", Kind::kRgb},
      {"large", Kind::kLarge},
      {"jpeg", Kind::kJpeg},
      {"small", Kind::kSmall},
      {"tiny", Kind::kTiny},
      {"owned", Kind::kOwned},
      {"deflate16", Kind::kDeflate16},
      {"strip16", Kind::kStrip16},
      {"noise", Kind::kNoise},
  }};
  for (const auto& [text, value] : kKinds) {
    if (name == text) {
      *kind = value;
      return true;
    }
  }
  return false;
}

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A small pseudo-random sequence, seeded from the page and line.
struct Sequence {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Marks that look like letters to a codec: stems, bowls and bars, drawn in a
// 24x32 cell (three bytes wide, so a mark is placed by copying bytes).
constexpr int kCellBytes = 3;
constexpr int kCellRows = 32;
constexpr int kMarks = 80;
using Mark = std::array<std::array<uint8_t, kCellBytes>, kCellRows>;

void Ink(Mark& mark, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      mark[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

std::vector<Mark> MakeMarks() {
  std::vector<Mark> marks(kMarks);
  // Rows: ascenders from 2, x-height from 12, baseline at 26, descenders to 31.
  for (int m = 0; m < kMarks; ++m) {
    Mark& mark = marks[m];
    for (auto& row : mark) row.fill(0);
    const uint32_t h = Mix(static_cast<uint32_t>(m) + 1);
    const int top_left = (h & 1) ? 2 : 12;
    const int bottom_left = (h & 2) ? 31 : 26;
    Ink(mark, 3, 6, top_left, bottom_left);                  // left stem
    if (h & 4) Ink(mark, 15, 18, (h & 8) ? 2 : 12, 26);      // right stem
    if (h & 16) Ink(mark, 3, 18, 12, 15);                    // top bar
    if (h & 32) Ink(mark, 3, 18, 23, 26);                    // bottom bar
    if (h & 64) Ink(mark, 6, 15, 17, 20);                    // middle bar
    if ((h & (4 | 16 | 32)) == 0) Ink(mark, 6, 12, 12, 15);  // a short arm
  }
  return marks;
}

// A page of text: margins of about an inch, lines of words of marks whose
// layout and letters depend on the page index.
void DrawTextPage(uint32_t page, const Layout& layout,
                  const std::vector<Mark>& marks, std::vector<uint8_t>& image) {
  const uint32_t stride = (layout.width + 7) / 8;
  std::fill(image.begin(), image.begin() + stride * layout.height, 0);
  const uint32_t left = 38;  // bytes: 304 pixels
  const uint32_t cells = (stride - left - 38) / kCellBytes;
  const uint32_t top = 300;
  const uint32_t pitch = 50;
  const uint32_t lines = (layout.height - 2 * top) / pitch;
  for (uint32_t line = 0; line < lines; ++line) {
    Sequence seq{Mix(page * 131u + line * 7919u + 17u) | 1u};
    const uint32_t kind = seq.Below(16);
    if (kind == 0) continue;  // a blank line between paragraphs
    const uint32_t length =
        kind == 1 ? cells / 3 + seq.Below(cells / 2) : cells;
    uint32_t cell = (kind == 2) ? 4 : 0;  // an indented first line
    uint8_t* band = image.data() + (top + line * pitch) * stride + left;
    while (cell < length) {
      const uint32_t word = 1 + seq.Below(9);
      if (cell + word > length) break;
      for (uint32_t i = 0; i < word; ++i, ++cell) {
        const Mark& mark = marks[seq.Below(kMarks)];
        uint8_t* at = band + cell * kCellBytes;
        for (int r = 0; r < kCellRows; ++r)
          std::memcpy(at + r * stride, mark[r].data(), kCellBytes);
      }
      ++cell;  // the space between words
    }
  }
}

// A picture: smooth gradients that shift with the page and a flat panel whose
// place changes with it.
void DrawPicture(uint32_t page, const Layout& layout,
                 std::vector<uint8_t>& image) {
  const uint32_t w = layout.width;
  const uint32_t h = layout.height;
  const uint32_t panel_x = Mix(page) % (w / 2);
  const uint32_t panel_y = Mix(page + 7u) % (h / 2);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image.data() + static_cast<size_t>(y) * w * 3;
    const bool panel_row = y >= panel_y && y < panel_y + h / 4;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = row + 3 * x;
      if (panel_row && x >= panel_x && x < panel_x + w / 3) {
        px[0] = 240;
        px[1] = 236;
        px[2] = 228;
        continue;
      }
      px[0] = static_cast<uint8_t>(x * 200 / w + page * 13);
      px[1] = static_cast<uint8_t>(y * 180 / h + page * 29);
      px[2] = static_cast<uint8_t>((x + y) / 16 + page * 7);
    }
  }
}

void DrawGray(uint32_t page, const Layout& layout,
              std::vector<uint8_t>& image) {
  const uint32_t w = layout.width;
  const uint32_t h = layout.height;
  const uint32_t bar = Mix(page) % w;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = static_cast<uint8_t>((x * 3 + y * 2 + page) & 0xff);
      if (x >= bar && x < bar + w / 8 + 1) v = static_cast<uint8_t>(page);
      image[static_cast<size_t>(y) * w + x] = v;
    }
  }
}

// 16-bit samples as a sensor gives them: a smooth field with a little
// noise in the low bits, which the predictor and Deflate shrink by half.
void DrawSensor(uint32_t page, const Layout& layout,
                std::vector<uint8_t>& image) {
  auto* samples = reinterpret_cast<uint16_t*>(image.data());
  for (uint32_t y = 0; y < layout.height; ++y) {
    Sequence seq{Mix(page * 7919u + y) | 1u};
    for (uint32_t x = 0; x < layout.width; ++x)
      samples[static_cast<size_t>(y) * layout.width + x] =
          static_cast<uint16_t>(x * 8 + y * 4 + page * 97 + seq.Below(64));
  }
}

void DrawNoise(uint32_t page, std::vector<uint8_t>& image) {
  Sequence seq{Mix(page) | 1u};
  for (size_t i = 0; i + 4 <= image.size(); i += 4) {
    const uint32_t r = seq.Next();
    std::memcpy(image.data() + i, &r, 4);
  }
}

bool SetFields(TIFF* tiff, Kind kind, const Layout& layout, uint32_t page) {
  bool ok =
      TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width) &&
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height) &&
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples) &&
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression) &&
      (layout.tile != 0
           ? TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile) &&
                 TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile)
           : TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip)) &&
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, layout.dpi) &&
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, layout.dpi) &&
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  switch (kind) {
    case Kind::kG4:
    case Kind::kLzw1:
      ok =
          ok && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      break;
    case Kind::kRgb:
    case Kind::kLarge:
    case Kind::kNoise:
      ok = ok && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      break;
    case Kind::kDeflate16:
      ok = ok &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case Kind::kJpeg:
      // The pixels go in as RGB; libtiff converts them to YCbCr.
      ok = ok && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) &&
           TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75) &&
           TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      break;
    case Kind::kSmall:
    case Kind::kTiny:
    case Kind::kOwned:
    case Kind::kStrip16:
      ok =
          ok && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      break;
  }
  const std::string name = "page " + std::to_string(page);
  return ok && TIFFSetField(tiff, TIFFTAG_PAGENAME, name.c_str());
}

bool WriteTiles(TIFF* tiff, const Layout& layout,
                const std::vector<uint8_t>& image) {
  const size_t pixel = static_cast<size_t>(layout.samples) * layout.bits / 8;
  const size_t row_bytes = layout.width * pixel;
  const size_t tile_row = layout.tile * pixel;
  std::vector<uint8_t> tile(tile_row * layout.tile);
  for (uint32_t y = 0; y < layout.height; y += layout.tile) {
    for (uint32_t x = 0; x < layout.width; x += layout.tile) {
      // The pages are whole tiles wide and high.
      for (uint32_t r = 0; r < layout.tile; ++r)
        std::memcpy(tile.data() + r * tile_row,
                    image.data() + (y + r) * row_bytes + x * pixel, tile_row);
      if (TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0),
                               tile.data(),
                               static_cast<tmsize_t>(tile.size())) < 0)
        return false;
    }
  }
  return true;
}

bool WriteStrips(TIFF* tiff, const Layout& layout,
                 std::vector<uint8_t>& image) {
  if (layout.tile != 0) return WriteTiles(tiff, layout, image);
  const size_t row_bytes =
      (static_cast<size_t>(layout.width) * layout.samples * layout.bits + 7) /
      8;
  for (uint32_t y = 0, strip = 0; y < layout.height;
       y += layout.rows_per_strip, ++strip) {
    const uint32_t rows = std::min(layout.rows_per_strip, layout.height - y);
    const tmsize_t size = static_cast<tmsize_t>(row_bytes * rows);
    if (TIFFWriteEncodedStrip(tiff, strip, image.data() + row_bytes * y, size) <
        0)
      return false;
  }
  return true;
}

// A camera's worth of EXIF entries, the maker note among them. libtiff links
// only image directories into the chain, so this goes out ahead of its page.
bool WriteExif(TIFF* tiff, uint32_t page, uint64_t* offset) {
  std::array<uint8_t, 64> note{};
  for (size_t i = 0; i < note.size(); ++i)
    note[i] = static_cast<uint8_t>(Mix(page + i));
  const std::string taken =
      "2026:12:13 10:" + std::to_string(10 + page % 50) + ":00";
  const bool ok = TIFFCreateEXIFDirectory(tiff) == 0 &&
                  TIFFSetField(tiff, EXIFTAG_FNUMBER, 2.8) &&
                  TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, 0.004) &&
                  TIFFSetField(tiff, EXIFTAG_EXPOSUREPROGRAM, 3) &&
                  TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, taken.c_str()) &&
                  TIFFSetField(tiff, EXIFTAG_MAKERNOTE,
                               static_cast<int>(note.size()), note.data()) &&
                  TIFFWriteCustomDirectory(tiff, offset);
  // TIFFCreateDirectory alone would leave the EXIF entries allocated.
  TIFFFreeDirectory(tiff);
  return ok && TIFFCreateDirectory(tiff) == 0;
}

// The page at half and at a quarter of its size: every other pixel of the
// level above.
bool WriteLevels(TIFF* tiff, const Layout& layout,
                 const std::vector<uint8_t>& image) {
  Layout level = layout;
  std::vector<uint8_t> above(image.begin(),
                             image.begin() + layout.width * layout.height);
  for (int i = 0; i < 2; ++i) {
    const uint32_t width = level.width;
    level.width /= 2;
    level.height /= 2;
    level.rows_per_strip = level.height;
    std::vector<uint8_t> reduced(static_cast<size_t>(level.width) *
                                 level.height);
    for (uint32_t y = 0; y < level.height; ++y)
      for (uint32_t x = 0; x < level.width; ++x)
        reduced[static_cast<size_t>(y) * level.width + x] =
            above[static_cast<size_t>(2 * y) * width + 2 * x];
    const bool ok =
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) &&
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, level.width) &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, level.height) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, level.bits) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, level.samples) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, level.compression) &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, level.rows_per_strip);
    above = reduced;
    if (!ok || !WriteStrips(tiff, level, reduced) || !TIFFWriteDirectory(tiff))
      return false;
  }
  return true;
}

bool WritePage(TIFF* tiff, Kind kind, const Layout& layout, uint32_t page,
               std::vector<uint8_t>& image) {
  const bool owned = kind == Kind::kOwned;
  uint64_t exif = 0;
  if (owned && !WriteExif(tiff, page, &exif)) return false;
  // The levels are drawn from the page before its encoder may change it.
  const std::vector<uint8_t> picture = owned ? image : std::vector<uint8_t>{};
  if (!SetFields(tiff, kind, layout, page)) return false;
  if (owned) {
    const uint64_t levels[2] = {};
    if (!TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif) ||
        !TIFFSetField(tiff, TIFFTAG_SUBIFD, 2, levels))
      return false;
  }
  if (!WriteStrips(tiff, layout, image) || !TIFFWriteDirectory(tiff))
    return false;
  return !owned || WriteLevels(tiff, layout, picture);
}

struct Closer {
  void operator()(TIFF* tiff) const {
    if (tiff) TIFFClose(tiff);
  }
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: makedoc "
      "g4|lzw1|rgb|large|jpeg|small|tiny|owned|deflate16|strip16|noise "
      "PAGES "
      "OUT.tif [FIRST.tif SECOND.tif]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return Usage();
  Kind kind;
  if (!ParseKind(argv[1], &kind)) return Usage();
  char* end = nullptr;
  const unsigned long pages = std::strtoul(argv[2], &end, 10);
  if (*end != '\0' || pages == 0 || pages > 10000000) return Usage();
  const Layout layout = LayoutOf(kind);
  // libtiff sets a codec up and tears it down for every page; without these,
  // glibc hands the codec's tables back to the system each time and the
  // kernel's page clearing costs more than the pages themselves.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);

  std::vector<std::unique_ptr<TIFF, Closer>> files;
  for (int i = 3; i < argc; ++i) {
    files.emplace_back(TIFFOpen(argv[i], "w"));
    if (!files.back()) {
      std::fprintf(stderr, "makedoc: cannot create %s\n", argv[i]);
      return 1;
    }
  }
  const unsigned long first_half = pages / 2;

  const size_t row_bytes =
      (static_cast<size_t>(layout.width) * layout.samples * layout.bits + 7) /
      8;
  const size_t page_bytes = row_bytes * layout.height;
  std::vector<uint8_t> image(page_bytes);
  std::vector<uint8_t> scratch;
  const std::vector<Mark> marks = (kind == Kind::kG4 || kind == Kind::kLzw1)
                                      ? MakeMarks()
                                      : std::vector<Mark>{};

  for (uint32_t page = 1; page <= pages; ++page) {
    switch (kind) {
      case Kind::kG4:
      case Kind::kLzw1:
        DrawTextPage(page, layout, marks, image);
        break;
      case Kind::kRgb:
      case Kind::kLarge:
      case Kind::kJpeg:
        DrawPicture(page, layout, image);
        break;
      case Kind::kSmall:
      case Kind::kTiny:
      case Kind::kOwned:
      case Kind::kStrip16:
        DrawGray(page, layout, image);
        break;
      case Kind::kDeflate16:
        DrawSensor(page, layout, image);
        break;
      case Kind::kNoise:
        DrawNoise(page, image);
        break;
    }
    TIFF* targets[2] = {files[0].get(), nullptr};
    if (files.size() == 3) targets[1] = files[page <= first_half ? 1 : 2].get();
    for (TIFF* tiff : targets) {
      if (!tiff) continue;
      // An encoder may change the buffer it is handed, so each file is
      // written from a fresh copy of the page.
      scratch.assign(image.begin(), image.end());
      if (!WritePage(tiff, kind, layout, page, scratch)) {
        std::fprintf(stderr, "makedoc: cannot write page %u of %s\n", page,
                     TIFFFileName(tiff));
        return 1;
      }
    }
  }
  for (auto& file : files) {
    if (!TIFFFlush(file.get())) {
      std::fprintf(stderr, "makedoc: cannot finish %s\n",
                   TIFFFileName(file.get()));
      return 1;
    }
  }
  return 0;
}
