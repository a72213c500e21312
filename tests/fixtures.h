// Small TIFF files written through libtiff for the tests, and the means to
// look at what the programs wrote.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "message.h"

// A folder of its own for one test, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One page to write. Pixel bytes are a pattern drawn from `seed`, so pages
// can be told apart after they have been moved around.
struct PageSpec {
  uint32_t width = 16;
  uint32_t height = 8;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rows_per_strip = 0;  // 0: the whole page in one strip
  uint32_t tile_size = 0;       // tiles of this width and length when not 0
  uint8_t seed = 1;
  // Sets further fields after the basic ones.
  std::function<void(TIFF*)> more_fields;
};

// Writes the pages into one file; BigTIFF when big, big-endian when
// big_endian. Fails the test on error.
void WriteTiff(const std::string& path, const std::vector<PageSpec>& pages,
               bool big = false, bool big_endian = false);

// Sets the page's fields and writes its blocks into the current directory
// of tiff, leaving the directory unwritten. Fails the test on error.
void WritePage(TIFF* tiff, const PageSpec& page);

// Numbers of pages that differ only in their seed: a simple document.
std::vector<PageSpec> NumberedPages(int count, uint8_t first_seed = 1);

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenForReading(const std::string& path);

// The number of pages in the file's directory chain; -1 if it won't open.
int CountPages(const std::string& path);

// The decoded bytes of every strip or tile of the current page, in order.
std::vector<uint8_t> PageBytes(TIFF* tiff);

// The seed of each page of a file written by WriteTiff, read back from its
// first pixel byte; tells which input page landed where.
std::vector<int> PageSeeds(const std::string& path);

// Sets the value of a SHORT entry of the first directory of a little-endian
// classic TIFF, as a damaged or hostile file might hold it.
void PatchShortEntry(const std::string& path, uint16_t tag, uint16_t value);

// Sets element `index` of a SHORT or LONG entry of the first directory of a
// little-endian classic TIFF, wherever its values are stored.
void PatchEntryElement(const std::string& path, uint16_t tag, uint32_t index,
                       uint32_t value);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Keeps every message instead of showing it.
class RecordingReporter : public Reporter {
 public:
  void Show(std::string_view text) override { messages.emplace_back(text); }
  std::vector<std::string> messages;
};

// What a driver run in the test's process told and returned.
struct RunResult {
  int status = -1;
  std::vector<std::string> messages;
  std::string progress;
};

// Runs a program's driver (RunCombine, RunSplit) on args, keeping its
// messages and progress.
RunResult RunDriver(int (*driver)(const std::vector<std::string>&,
                                  const Console&),
                    const std::vector<std::string>& args);
// The same, with outputs written as BigTIFF from a bound of big_tiff_from
// (see OutputSizeEstimate) instead of near 4 GiB.
RunResult RunDriver(int (*driver)(const std::vector<std::string>&,
                                  const Console&),
                    const std::vector<std::string>& args,
                    uint64_t big_tiff_from);

// A progress stream the test can read back.
class CapturedStream {
 public:
  CapturedStream();
  ~CapturedStream();
  std::FILE* get() const { return file_; }
  std::string Text() const;

 private:
  std::FILE* file_;
};

// What only the process shows: the caption on standard error, the exit
// status, progress on standard output.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program with arguments through the shell, so they are quoted as on a
// command line; its standard output and error go to files in dir.
ProgramRun RunCommand(const TempDir& dir, const std::string& program,
                      const std::string& arguments);
