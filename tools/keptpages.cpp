// keptpages [--exact] OUTPUT... -- PAGE...
//
// Walks the pages of the OUTPUT files, in order, as one sequence and looks
// for each PAGE (FILE:N, N counted from 0) in it, in order. Prints every
// PAGE not found and exits 1 if there is one. A program may leave damaged
// pages out, so by default the PAGEs need only appear in order among other
// pages; with --exact the sequence must be exactly the PAGEs. A page that
// cannot be decoded counts as the same as another that cannot either.
// Exit status: 0 all found, 1 some not found, 2 bad usage or a PAGE that
// cannot be read.

#include <tiffio.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pagecompare.h"

namespace {

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct PageRef {
  std::string file;
  tdir_t page;
};

std::optional<PageRef> ParsePage(const std::string& arg) {
  const size_t colon = arg.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  tdir_t page = 0;
  const char* last = arg.data() + arg.size();
  const auto [end, error] = std::from_chars(arg.data() + colon + 1, last, page);
  if (error != std::errc() || end != last) return std::nullopt;
  return PageRef{arg.substr(0, colon), page};
}

// Every file opened once; a file that will not open stays null.
class Files {
 public:
  TIFF* Get(const std::string& name) {
    auto found = files_.find(name);
    if (found == files_.end())
      found = files_.emplace(name, TiffPtr(TIFFOpen(name.c_str(), "r"))).first;
    return found->second.get();
  }

 private:
  std::map<std::string, TiffPtr> files_;
};

TIFF* Select(Files& files, const PageRef& page) {
  TIFF* tiff = files.Get(page.file);
  return tiff != nullptr && TIFFSetDirectory(tiff, page.page) ? tiff : nullptr;
}

// The pages of the outputs as they come, as far as they can be read.
std::vector<PageRef> OutputPages(Files& files,
                                 const std::vector<std::string>& outputs) {
  std::vector<PageRef> pages;
  for (const std::string& output : outputs) {
    TIFF* tiff = files.Get(output);
    if (tiff == nullptr || !TIFFSetDirectory(tiff, 0)) continue;
    tdir_t page = 0;
    do {
      pages.push_back({output, page++});
    } while (TIFFReadDirectory(tiff));
  }
  return pages;
}

bool Same(Files& files, const PageRef& expected, const PageRef& actual) {
  TIFF* input = Select(files, expected);
  TIFF* output = Select(files, actual);
  if (input == nullptr || output == nullptr) return false;
  const std::string difference = ComparePages(input, output);
  return difference.empty() || difference.rfind("unreadable input:", 0) == 0;
}

void PrintMissing(const PageRef& page) {
  std::printf("%s:%u\n", page.file.c_str(), page.page);
}

// Prints the expected pages not found in order among the others; returns
// how many.
size_t MissingInOrder(Files& files, const std::vector<PageRef>& expected,
                      const std::vector<PageRef>& found) {
  size_t missing = 0;
  size_t next = 0;
  for (const PageRef& page : expected) {
    size_t at = next;
    while (at < found.size() && !Same(files, page, found[at])) ++at;
    if (at < found.size()) {
      next = at + 1;
    } else {
      PrintMissing(page);
      ++missing;
    }
  }
  return missing;
}

// The same when the pages found must be exactly the expected ones.
size_t MissingExactly(Files& files, const std::vector<PageRef>& expected,
                      const std::vector<PageRef>& found) {
  size_t missing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i < found.size() && Same(files, expected[i], found[i])) continue;
    PrintMissing(expected[i]);
    ++missing;
  }
  if (found.size() > expected.size()) {
    std::printf("%zu pages more than expected\n",
                found.size() - expected.size());
    ++missing;
  }
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool exact = !args.empty() && args[0] == "--exact";
  if (exact) args.erase(args.begin());
  std::vector<std::string> outputs;
  std::vector<PageRef> expected;
  bool after_separator = false;
  for (const std::string& arg : args) {
    if (arg == "--" && !after_separator) {
      after_separator = true;
    } else if (!after_separator) {
      outputs.push_back(arg);
    } else if (const std::optional<PageRef> page = ParsePage(arg)) {
      expected.push_back(*page);
    } else {
      std::fprintf(stderr, "keptpages: %s is not FILE:N\n", arg.c_str());
      return 2;
    }
  }
  if (!after_separator) {
    std::fputs("usage: keptpages [--exact] OUTPUT... -- FILE:N...\n", stderr);
    return 2;
  }
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  Files files;
  for (const PageRef& page : expected) {
    if (Select(files, page) == nullptr) {
      std::fprintf(stderr, "keptpages: cannot read %s:%u\n", page.file.c_str(),
                   page.page);
      return 2;
    }
  }
  const std::vector<PageRef> found = OutputPages(files, outputs);
  const size_t missing = exact ? MissingExactly(files, expected, found)
                               : MissingInOrder(files, expected, found);
  return missing == 0 ? 0 : 1;
}
