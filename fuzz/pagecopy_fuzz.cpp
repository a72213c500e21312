// libFuzzer target for the page copy: arbitrary bytes read as a TIFF file,
// every page added to an output through the programs' own page appender,
// the output finished and read back page by page.
//
// Input layout: the first byte says how to copy (bit 0: the /RAW mode; bit
// 1: a big-endian output; bit 2: a BigTIFF output); the rest is the file.
//
// The input is an anonymous in-memory file, opened by name through the same
// read-ahead buffer as in the programs; the output is a staged file in a
// folder of the harness's own, on a memory file system where there is one.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "outputpages.h"
#include "tifffile.h"

namespace {

struct Choices {
  CopyMode mode;
  const char* write_mode;
};

Choices ChoicesFrom(uint8_t byte) {
  static const char* const kWriteModes[] = {"wl", "wb", "w8l", "w8b"};
  return {(byte & 1) != 0 ? CopyMode::kRaw : CopyMode::kReencode,
          kWriteModes[(byte >> 1) & 3]};
}

// An in-memory file holding bytes; -1 when none could be made.
int MemoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, data, size) != static_cast<ssize_t>(size) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct CopyOutcome {
  uint64_t pages = 0;
  bool told = false;  // whether the run would have ended with exit 1
};

// folioknit's loop for one input, through the same appender.
CopyOutcome CopyAllPages(TiffFile& reader, const std::string& output_name,
                         const Choices& choices) {
  SilentReporter reporter;
  const Console console{{reporter, nullptr}};
  const std::string name = "fuzz.tif";
  CopyOutcome outcome;
  OutputPages output = OutputPages::Create(output_name, choices.write_mode,
                                           console, choices.mode);
  if (!output.Ok()) return outcome;
  for (uint64_t page = 1;; ++page) {
    if (page > 1 && !TIFFReadDirectory(reader.get())) {
      outcome.told = true;
      break;
    }
    const PageAdded added =
        output.Add(InputPage{reader.get(),
                             TIFFCurrentDirOffset(reader.get()),
                             PageLabel{name, page},
                             nullptr,
                             {}});
    if (added == PageAdded::kStopped) break;
    if (added != PageAdded::kWhole) outcome.told = true;
    if (TIFFLastDirectory(reader.get())) break;
  }
  if (!reader.Close()) outcome.told = true;
  outcome.pages = output.pages();
  const OutputEnd end = output.Finish();
  if (end == OutputEnd::kFailed) outcome.told = true;
  if (end != OutputEnd::kWritten) outcome.pages = 0;
  return outcome;
}

// The read-back decodes what the copier wrote; it stays within what a
// fuzzer may allocate however large a page claims to be.
constexpr tmsize_t kLargestDecodedBlock = tmsize_t{64} << 20;

void DecodePage(TIFF* tiff) {
  const bool tiled = TIFFIsTiled(tiff);
  const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  if (size <= 0 || size > kLargestDecodedBlock) return;
  const uint32_t count =
      tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::vector<uint8_t> block(static_cast<size_t>(size));
  for (uint32_t i = 0; i < count; ++i) {
    if (tiled) {
      TIFFReadEncodedTile(tiff, i, block.data(), size);
    } else {
      TIFFReadEncodedStrip(tiff, i, block.data(), size);
    }
  }
}

struct ReadBack {
  uint64_t pages = 0;
  bool clean = false;  // no libtiff error while walking the pages
};

// Walks the output's pages, then decodes them. Only the walk must be clean:
// blocks copied unchanged decode no better than they did in the input.
ReadBack ReadAllPages(const std::string& name) {
  ReadBack result;
  TiffFile file = TiffFile::OpenInput(name);
  if (!file) return result;
  do {
    ++result.pages;
  } while (TIFFReadDirectory(file.get()));
  result.clean = !file.HadError();
  if (!TIFFSetDirectory(file.get(), 0)) return result;
  do {
    DecodePage(file.get());
  } while (TIFFReadDirectory(file.get()));
  return result;
}

// The folder the outputs go to, made once for the whole fuzzing run.
const std::string& OutputFolder() {
  static const std::string folder = [] {
    const char* base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string name = std::string(base) + "/pagecopy_fuzz.XXXXXX";
    Require(mkdtemp(name.data()) != nullptr);
    return name;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handlers only print; each file still records its errors.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Choices choices = ChoicesFrom(data[0]);
  const int input_fd = MemoryFile(data + 1, size - 1);
  if (input_fd < 0) return 0;
  TiffFile reader =
      TiffFile::OpenInput("/proc/self/fd/" + std::to_string(input_fd));
  close(input_fd);
  if (!reader) return 0;

  const std::string output_name = OutputFolder() + "/out.tif";
  const CopyOutcome outcome = CopyAllPages(reader, output_name, choices);
  // Without a page the programs leave no output at all.
  if (outcome.pages == 0) return 0;
  const ReadBack back = ReadAllPages(output_name);
  unlink(output_name.c_str());
  // A run that would have ended with exit 0 must leave every page it copied
  // readable: anything else is a silent loss.
  if (!outcome.told) Require(back.clean && back.pages == outcome.pages);
  return 0;
}
