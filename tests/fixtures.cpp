/*
 * Builds and inspects TIFF files for the tests, and runs the programs under test. WriteTiff sets
 * each page's fields through SetLayout, fills its strips or tiles with a byte pattern made from
 * the page's seed and block number, and closes each directory in turn. PageSeeds decodes the pages
 * again and takes each page's first byte as its seed, which is how a test tells which input page
 * landed where. The Patch functions edit the first directory's bytes directly and assume a
 * little-endian classic file. RunDriver calls a driver in-process and records its messages and
 * progress text, while RunCommand runs a program through the shell.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// mkdtemp replaces the trailing XXXXXX in place, so the buffer then holds the created folder's
// name; on failure the test is marked failed and path_ keeps the unreplaced pattern.
TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "folioknit-test-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing inside a destructor, and a folder that
  // is already gone is passed over.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Byte i of block b is seed + (i + 13b)·7 mod 256, so each block 0 starts with the seed itself:
// seed 40 gives 40, 47, 54; block 1 starts at seed + 91.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed, uint32_t block) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed + (i + block * 13) * 7);
  return bytes;
}

void SetLayout(TIFF* tiff, const PageSpec& page) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar);
  if (page.tile_size > 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile_size);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile_size);
  } else {
    // A rows_per_strip of 0 puts the whole page in one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 page.rows_per_strip > 0 ? page.rows_per_strip : page.height);
  }
  if (page.compression == COMPRESSION_JPEG &&
      page.photometric == PHOTOMETRIC_YCBCR) {
    // With this mode the blocks are given as RGB and libtiff converts them to YCbCr while
    // encoding.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  // more_fields runs last, so it can override any field set above.
  if (page.more_fields) page.more_fields(tiff);
}

void WriteBlocks(TIFF* tiff, const PageSpec& page) {
  if (page.tile_size > 0) {
    const uint32_t tiles = TIFFNumberOfTiles(tiff);
    for (uint32_t t = 0; t < tiles; ++t) {
      auto bytes =
          Pattern(static_cast<size_t>(TIFFTileSize(tiff)), page.seed, t);
      ASSERT_GE(TIFFWriteEncodedTile(tiff, t, bytes.data(),
                                     static_cast<tmsize_t>(bytes.size())),
                0);
    }
    return;
  }
  const uint32_t rows =
      page.rows_per_strip > 0 ? page.rows_per_strip : page.height;
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  for (uint32_t s = 0; s < strips; ++s) {
    // The modulo restarts the row count for each plane, whose strips follow one another: with
    // height 24 and 8 rows there are 3 strips a plane, and strip 4 starts at row 8. With height
    // 20, strip 2 gets min(8, 4) = 4 rows.
    const uint32_t first_row = (s % ((page.height + rows - 1) / rows)) * rows;
    const uint32_t strip_rows = std::min(rows, page.height - first_row);
    auto bytes = Pattern(static_cast<size_t>(TIFFVStripSize(tiff, strip_rows)),
                         page.seed, s);
    ASSERT_GE(TIFFWriteEncodedStrip(tiff, s, bytes.data(),
                                    static_cast<tmsize_t>(bytes.size())),
              0);
  }
}

}  // namespace

void WriteTiff(const std::string& path, const std::vector<PageSpec>& pages,
               bool big, bool big_endian) {
  // For example, classic little-endian gives mode "wl"; "8" asks for BigTIFF.
  const std::string mode =
      std::string("w") + (big ? "8" : "") + (big_endian ? "b" : "l");
  TiffPtr tiff(TIFFOpen(path.c_str(), mode.c_str()));
  ASSERT_TRUE(tiff) << path;
  for (const PageSpec& page : pages) {
    WritePage(tiff.get(), page);
    // Each page must be closed here after its blocks are written; the next page's fields then go
    // into a fresh directory.
    ASSERT_TRUE(TIFFWriteDirectory(tiff.get()));
  }
}

void WritePage(TIFF* tiff, const PageSpec& page) {
  SetLayout(tiff, page);
  WriteBlocks(tiff, page);
}

std::vector<PageSpec> NumberedPages(int count, uint8_t first_seed) {
  std::vector<PageSpec> pages(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    pages[static_cast<size_t>(i)].seed = static_cast<uint8_t>(first_seed + i);
  return pages;
}

TiffPtr OpenForReading(const std::string& path) {
  return TiffPtr(TIFFOpen(path.c_str(), "r"));
}

int CountPages(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return -1;
  // Counting starts at 1 because opening already read the first directory; a file that cannot be
  // opened gives -1, and the count stops at the first directory libtiff cannot read.
  int pages = 1;
  while (TIFFReadDirectory(tiff.get())) ++pages;
  return pages;
}

std::vector<uint8_t> PageBytes(TIFF* tiff) {
  const bool tiled = TIFFIsTiled(tiff);
  const uint32_t count =
      tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  // This is a full block's size; a shorter last strip returns fewer bytes, and only the bytes read
  // are kept. One failed block empties the whole result.
  const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  std::vector<uint8_t> all;
  std::vector<uint8_t> block(static_cast<size_t>(size));
  for (uint32_t i = 0; i < count; ++i) {
    const tmsize_t got =
        tiled ? TIFFReadEncodedTile(tiff, i, block.data(), size)
              : TIFFReadEncodedStrip(tiff, i, block.data(), size);
    if (got < 0) return {};
    all.insert(all.end(), block.begin(), block.begin() + got);
  }
  return all;
}

std::vector<int> PageSeeds(const std::string& path) {
  std::vector<int> seeds;
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return seeds;
  do {
    const std::vector<uint8_t> bytes = PageBytes(tiff.get());
    // -1 marks a page whose blocks could not be decoded.
    seeds.push_back(bytes.empty() ? -1 : bytes[0]);
  } while (TIFFReadDirectory(tiff.get()));
  return seeds;
}

void PatchShortEntry(const std::string& path, uint16_t tag, uint16_t value) {
  std::string bytes = ReadWholeFile(path);
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  // The first directory's offset is at bytes 4 to 7 of a classic header, always read as
  // little-endian.
  const size_t ifd = byte(4) | byte(5) << 8 | byte(6) << 16 |
                     static_cast<size_t>(byte(7)) << 24;
  const size_t entries = byte(ifd) | byte(ifd + 1) << 8;
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if ((byte(entry) | byte(entry + 1) << 8) != tag) continue;
    // Type 3 is SHORT, and only the low byte of the type is checked; the value goes into the
    // entry's first two value bytes.
    ASSERT_EQ(byte(entry + 2), 3) << "not a SHORT entry";
    bytes[entry + 8] = static_cast<char>(value & 0xff);
    bytes[entry + 9] = static_cast<char>(value >> 8);
    WriteWholeFile(path, bytes);
    return;
  }
  FAIL() << "no tag " << tag;
}

void PatchEntryElement(const std::string& path, uint16_t tag, uint32_t index,
                       uint32_t value) {
  std::string bytes = ReadWholeFile(path);
  const auto get = [&](size_t at, size_t size) {
    uint32_t number = 0;
    for (size_t i = size; i-- > 0;)
      number = number << 8 | static_cast<uint8_t>(bytes[at + i]);
    return number;
  };
  const size_t ifd = get(4, 4);
  for (size_t i = 0; i < get(ifd, 2); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != tag) continue;
    const uint32_t type = get(entry + 2, 2);
    ASSERT_TRUE(type == 3 || type == 4) << "not a SHORT or LONG entry";
    const size_t size = type == 3 ? 2 : 4;
    const uint32_t count = get(entry + 4, 4);
    ASSERT_LT(index, count);
    // Values of at most 4 bytes are stored inside the entry, larger ones at the offset it holds:
    // three SHORT counts take 6 bytes, so they are at the offset.
    const size_t values = count * size <= 4 ? entry + 8 : get(entry + 8, 4);
    for (size_t b = 0; b < size; ++b)
      bytes[values + index * size + b] = static_cast<char>(value >> (8 * b));
    WriteWholeFile(path, bytes);
    return;
  }
  FAIL() << "no tag " << tag;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

RunResult RunDriver(int (*driver)(const std::vector<std::string>&,
                                  const Console&),
                    const std::vector<std::string>& args) {
  return RunDriver(driver, args, kBigTiffFrom);
}

RunResult RunDriver(int (*driver)(const std::vector<std::string>&,
                                  const Console&),
                    const std::vector<std::string>& args,
                    uint64_t big_tiff_from) {
  RecordingReporter reporter;
  CapturedStream progress;
  RunResult run;
  // The console carries the recording reporter and the captured stream, so both can be read back
  // after the driver returns.
  Console console{{reporter, progress.get()}};
  console.big_tiff_from = big_tiff_from;
  run.status = driver(args, console);
  run.messages = reporter.messages;
  run.progress = progress.Text();
  return run;
}

CapturedStream::CapturedStream() : file_(std::tmpfile()) {}

CapturedStream::~CapturedStream() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string CapturedStream::Text() const {
  // The flush moves buffered output into the file before the rewind, and each call reads from the
  // start again.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
    text.append(chunk, got);
  return text;
}

ProgramRun RunCommand(const TempDir& dir, const std::string& program,
                      const std::string& arguments) {
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  // The output files keep fixed names in dir, so each run overwrites the last one's, and the shell
  // splits the arguments.
  const std::string command =
      program + " " + arguments + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  ProgramRun run;
  // A program that did not exit normally, killed by a signal for one, gets -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}
