// pagecmp OUTPUT INPUT...  checks that OUTPUT holds exactly the INPUT pages, in
// order: each page's directory entry for entry as its input stores it, its
// pixels and the directories it owns (pagecompare.h says what may differ).
// pagecmp --count FILE     prints how many pages FILE's main chain holds.

#include <tiffio.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pagecompare.h"

namespace {

constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: pagecmp OUTPUT INPUT...\n"
    "       pagecmp --count FILE\n"
    "Checks that OUTPUT's pages are exactly the pages the INPUTs name, in "
    "order.\n"
    "An INPUT is FILE (all its pages) or FILE:N (its directory N, counted from "
    "0).\n"
    "Exit status: 0 all identical, 1 any difference, 2 bad usage or unopenable "
    "file.\n";

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const {
    TIFFOpenOptionsFree(options);
  }
};

// libtiff's errors say why a file or strip cannot be read, so they stay; its
// warnings (mostly about private tags it does not know) would bury the report.
int PrintError(TIFF*, void*, const char* module, const char* format,
               va_list args) {
  std::fprintf(stderr, "pagecmp: libtiff: %s: ", module ? module : "");
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TiffPtr OpenTiff(const std::string& path) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), PrintError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
  // Unmapped and unchopped reads see the file the way our programs read it,
  // strips as they are stored.
  return TiffPtr(TIFFOpenExt(path.c_str(), "rmc", options.get()));
}

// Where each page is, as TIFFReadDirectory walks the main chain, which is
// how our programs count them.
std::vector<uint64_t> PageOffsets(TIFF* tif) {
  std::vector<uint64_t> offsets;
  if (!TIFFSetDirectory(tif, 0)) return offsets;
  do {
    offsets.push_back(TIFFCurrentDirOffset(tif));
  } while (TIFFReadDirectory(tif));
  return offsets;
}

// Every file is opened once, and its pages walked once, however many INPUT
// arguments name it: reaching a page by its number would walk the chain
// from the start each time.
class OpenFiles {
 public:
  struct File {
    TiffPtr tif;
    std::vector<uint64_t> pages;
  };

  const File* Get(const std::string& path) {
    auto found = files_.find(path);
    if (found != files_.end()) return &found->second;
    TiffPtr tif = OpenTiff(path);
    if (!tif) return nullptr;
    std::vector<uint64_t> pages = PageOffsets(tif.get());
    return &files_.emplace(path, File{std::move(tif), std::move(pages)})
                .first->second;
  }

 private:
  std::map<std::string, File> files_;
};

struct PageRef {
  std::string path;
  tdir_t dir;
};

struct InputArg {
  std::string path;
  std::optional<tdir_t> dir;
};

// A name that exists is a file even when it ends in ":digits".
InputArg ParseInput(const std::string& arg) {
  std::error_code error;
  const size_t colon = arg.rfind(':');
  if (std::filesystem::exists(arg, error) || colon == std::string::npos ||
      colon == 0)
    return {arg, std::nullopt};
  const char* first = arg.data() + colon + 1;
  const char* last = arg.data() + arg.size();
  tdir_t dir = 0;
  const auto [end, status] = std::from_chars(first, last, dir);
  if (first == last || end != last || status != std::errc())
    return {arg, std::nullopt};
  return {arg.substr(0, colon), dir};
}

std::optional<std::vector<PageRef>> ExpandInputs(
    const std::vector<std::string>& args, OpenFiles& files) {
  std::vector<PageRef> pages;
  for (const std::string& arg : args) {
    const InputArg input = ParseInput(arg);
    const OpenFiles::File* file = files.Get(input.path);
    if (file == nullptr) {
      std::fprintf(stderr, "pagecmp: cannot open %s as TIFF\n",
                   input.path.c_str());
      return std::nullopt;
    }
    const auto count = static_cast<tdir_t>(file->pages.size());
    if (input.dir && *input.dir >= count) {
      std::fprintf(stderr, "pagecmp: %s has no directory %u (it has %u)\n",
                   input.path.c_str(), *input.dir, count);
      return std::nullopt;
    }
    if (input.dir) {
      pages.push_back({input.path, *input.dir});
      continue;
    }
    for (tdir_t dir = 0; dir < count; ++dir) pages.push_back({input.path, dir});
  }
  return pages;
}

struct Tally {
  size_t identical = 0;
  size_t differ = 0;
  size_t missing = 0;
  size_t extra = 0;
};

std::string CompareWith(TIFF* output, const PageRef& page, OpenFiles& files) {
  const OpenFiles::File* input = files.Get(page.path);
  if (input == nullptr || page.dir >= input->pages.size() ||
      !TIFFSetSubDirectory(input->tif.get(), input->pages[page.dir]))
    return "the input directory cannot be read";
  return ComparePages(input->tif.get(), output);
}

// Walks OUTPUT's chain alongside the expected pages; OUTPUT arrives on its
// first directory.
Tally CompareAll(const std::string& output_path, TIFF* output,
                 const std::vector<PageRef>& pages, OpenFiles& files) {
  Tally tally;
  size_t k = 0;
  for (; k < pages.size(); ++k) {
    if (k > 0 && !TIFFReadDirectory(output)) break;
    const std::string difference = CompareWith(output, pages[k], files);
    if (difference.empty()) {
      ++tally.identical;
      continue;
    }
    ++tally.differ;
    std::printf("page %zu of %s (%s dir %u): %s\n", k + 1, output_path.c_str(),
                pages[k].path.c_str(), pages[k].dir, difference.c_str());
  }
  tally.missing = pages.size() - k;
  if (tally.missing == 0) {
    while (TIFFReadDirectory(output)) ++tally.extra;
  }
  return tally;
}

int Report(const std::string& output_path, const Tally& tally) {
  if (tally.missing > 0)
    std::printf("pagecmp: %zu pages missing from %s\n", tally.missing,
                output_path.c_str());
  if (tally.extra > 0)
    std::printf("pagecmp: %zu extra pages in %s\n", tally.extra,
                output_path.c_str());
  std::printf("pagecmp: %zu pages identical, %zu differ\n", tally.identical,
              tally.differ);
  return tally.differ == 0 && tally.missing == 0 && tally.extra == 0 ? kSame
                                                                     : kDiffer;
}

int RunCompare(const std::string& output_path,
               const std::vector<std::string>& input_args) {
  OpenFiles files;
  const std::optional<std::vector<PageRef>> pages =
      ExpandInputs(input_args, files);
  if (!pages) return kUsage;
  TiffPtr output = OpenTiff(output_path);
  if (!output) {
    std::fprintf(stderr, "pagecmp: cannot open %s as TIFF\n",
                 output_path.c_str());
    return kUsage;
  }
  return Report(output_path,
                CompareAll(output_path, output.get(), *pages, files));
}

int RunCount(const std::string& path) {
  TiffPtr tif = OpenTiff(path);
  if (!tif) {
    std::fprintf(stderr, "pagecmp: cannot open %s as TIFF\n", path.c_str());
    return kUsage;
  }
  std::printf("%zu\n", PageOffsets(tif.get()).size());
  return kSame;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--count") return RunCount(args[1]);
  if (args.size() < 2 || args[0].rfind("--", 0) == 0) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  return RunCompare(args[0],
                    std::vector<std::string>(args.begin() + 1, args.end()));
}
