// tiffdamage FILE OUTDIR
//
// Writes damaged copies of a well-formed TIFF file into OUTDIR and prints
// one line per copy: its path, the kind of damage, and the pages of FILE
// (counted from 0, comma-separated, "-" for none) that the damage leaves
// whole, which the programs must still write unchanged:
//
//   cut         the file truncated; whole are the pages whose directory
//               chain, values and image data all lie before the cut
//   header      a header byte flipped; nothing is certain to survive
//   entry       a byte of one page's directory entries or entry count
//               flipped; the pages before it survive
//   loop        a page's next-directory pointer aimed back at the first
//               page or at itself; that page and those before it survive
//   huge-page   a page claiming 100,000 x 100,000 pixels; the other pages
//               survive
//   huge-strip  a page whose first strip or tile claims far more bytes than
//               the file has; the other pages survive
//
// Exit status: 0 done, 1 FILE is no TIFF this tool can read, 2 bad usage.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tifflayout.h"

namespace {

constexpr int kCutPoints = 40;
// Pages damaged one at a time; later pages behave like these.
constexpr size_t kPagesToDamage = 3;
constexpr size_t kLoopsToMake = 5;
constexpr int kFlipsPerPage = 12;
constexpr uint64_t kHugeSide = 100000;

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;

struct Variant {
  std::string kind;
  std::string bytes;
  std::vector<size_t> whole;  // pages of the original left whole
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

std::vector<size_t> PagesExcept(size_t count, size_t left_out) {
  std::vector<size_t> pages;
  for (size_t page = 0; page < count; ++page)
    if (page != left_out) pages.push_back(page);
  return pages;
}

std::vector<size_t> PagesBefore(size_t end) {
  std::vector<size_t> pages;
  for (size_t page = 0; page < end; ++page) pages.push_back(page);
  return pages;
}

// The pages a cut at `size` bytes leaves whole: libtiff reaches a page only
// through every directory before it.
std::vector<size_t> WholeBeforeCut(const FileLayout& file, uint64_t size) {
  std::vector<size_t> pages;
  for (size_t page = 0; page < file.pages.size(); ++page) {
    if (file.pages[page].directory_end > size) break;
    if (file.pages[page].end <= size) pages.push_back(page);
  }
  return pages;
}

std::set<uint64_t> CutPoints(const std::string& bytes, const FileLayout& file) {
  std::set<uint64_t> points;
  for (int i = 1; i <= kCutPoints; ++i)
    points.insert(bytes.size() * i / (kCutPoints + 1));
  // Cuts inside a directory and just before its next-directory pointer.
  for (size_t page = 0; page < std::min(file.pages.size(), kLoopsToMake);
       ++page) {
    points.insert(file.pages[page].ifd + 1);
    points.insert(file.pages[page].next_at);
  }
  points.erase(0);
  points.erase(points.lower_bound(bytes.size()), points.end());
  return points;
}

void AddCuts(const std::string& bytes, const FileLayout& file,
             std::vector<Variant>& variants) {
  for (const uint64_t size : CutPoints(bytes, file))
    variants.push_back(
        {"cut", bytes.substr(0, size), WholeBeforeCut(file, size)});
}

void AddHeaderFlips(const std::string& bytes, const FileLayout& file,
                    std::vector<Variant>& variants) {
  const uint64_t first_offset = file.bigtiff ? 8 : 4;
  for (uint64_t at = 0; at < file.header_size; ++at) {
    for (const uint8_t mask : {0xff, 0x01}) {
      // A small change matters only where the first directory's offset is.
      if (mask == 0x01 && at < first_offset) continue;
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ mask);
      variants.push_back({"header", damaged, {}});
    }
  }
}

void AddEntryFlips(const std::string& bytes, const FileLayout& file,
                   std::vector<Variant>& variants) {
  const uint64_t count_size = file.bigtiff ? 8 : 2;
  const uint8_t masks[] = {0xff, 0x01, 0x80, 0x10};
  for (size_t page = 0; page < std::min(file.pages.size(), kPagesToDamage);
       ++page) {
    const PageLayout& layout = file.pages[page];
    const uint64_t first = layout.ifd + count_size;
    const uint64_t length = layout.next_at - first;
    std::string miscounted = bytes;
    const uint64_t low_byte = file.big_endian ? first - 1 : layout.ifd;
    miscounted[low_byte] = static_cast<char>(miscounted[low_byte] ^ 0x01);
    variants.push_back({"entry", miscounted, PagesBefore(page)});
    if (length == 0) continue;
    for (int i = 0; i < kFlipsPerPage; ++i) {
      std::string damaged = bytes;
      const uint64_t at = first + (2 * i + 1) * length / (2 * kFlipsPerPage);
      damaged[at] = static_cast<char>(damaged[at] ^ masks[i % 4]);
      variants.push_back({"entry", damaged, PagesBefore(page)});
    }
  }
}

void AddLoops(const std::string& bytes, const FileLayout& file,
              std::vector<Variant>& variants) {
  const unsigned offset_size = file.bigtiff ? 8 : 4;
  for (size_t page = 0; page < std::min(file.pages.size(), kLoopsToMake);
       ++page) {
    std::set<uint64_t> targets = {file.pages[0].ifd, file.pages[page].ifd};
    for (const uint64_t target : targets) {
      std::string damaged = bytes;
      WriteNumber(damaged, file.pages[page].next_at, offset_size,
                  file.big_endian, target);
      variants.push_back({"loop", damaged, PagesBefore(page + 1)});
    }
  }
}

// Gives a one-value entry a new value, widening its type to fit.
void SetSingleValue(std::string& bytes, const FileLayout& file,
                    const Entry& entry, uint64_t value) {
  const unsigned offset_size = file.bigtiff ? 8 : 4;
  const uint16_t type =
      file.bigtiff && value > UINT32_MAX ? kTypeLong8 : kTypeLong;
  WriteNumber(bytes, entry.at + 2, 2, file.big_endian, type);
  WriteNumber(bytes, entry.at + 4, offset_size, file.big_endian, 1);
  WriteNumber(bytes, entry.at + 4 + offset_size, offset_size, file.big_endian,
              value);
}

void AddHugePages(const std::string& bytes, const FileLayout& file,
                  std::vector<Variant>& variants) {
  for (size_t page = 0; page < std::min(file.pages.size(), kPagesToDamage);
       ++page) {
    const Entry* width = FindEntry(file.pages[page], kImageWidth);
    const Entry* length = FindEntry(file.pages[page], kImageLength);
    if (width == nullptr || length == nullptr) continue;
    std::string damaged = bytes;
    SetSingleValue(damaged, file, *width, kHugeSide);
    SetSingleValue(damaged, file, *length, kHugeSide);
    variants.push_back(
        {"huge-page", damaged, PagesExcept(file.pages.size(), page)});
  }
}

// Makes the first strip or tile claim far more bytes than the file holds,
// as far as the entry's type allows.
void AddHugeStrips(const std::string& bytes, const FileLayout& file,
                   std::vector<Variant>& variants) {
  for (size_t page = 0; page < std::min(file.pages.size(), kPagesToDamage);
       ++page) {
    const Entry* counts = FindEntry(file.pages[page], kStripByteCounts);
    if (counts == nullptr)
      counts = FindEntry(file.pages[page], kTileByteCounts);
    if (counts == nullptr || counts->count == 0) continue;
    std::string damaged = bytes;
    const uint64_t huge = file.bigtiff ? uint64_t{1} << 40 : 0xfffffff0u;
    if (counts->count == 1) {
      SetSingleValue(damaged, file, *counts, huge);
    } else {
      const unsigned size = TypeSize(counts->type);
      if (counts->value_at + size > bytes.size()) continue;
      WriteNumber(damaged, counts->value_at, size, file.big_endian,
                  size == 2 ? 0xffff : huge);
    }
    variants.push_back(
        {"huge-strip", damaged, PagesExcept(file.pages.size(), page)});
  }
}

std::string PageList(const std::vector<size_t>& pages) {
  if (pages.empty()) return "-";
  std::string list;
  for (const size_t page : pages)
    list += (list.empty() ? "" : ",") + std::to_string(page);
  return list;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tiffdamage FILE OUTDIR\n", stderr);
    return 2;
  }
  const std::string bytes = ReadFile(argv[1]);
  const std::optional<FileLayout> file = ReadLayout(bytes);
  if (!file || file->pages.empty()) {
    std::fprintf(stderr, "tiffdamage: %s is no TIFF file it can read\n",
                 argv[1]);
    return 1;
  }
  std::vector<Variant> variants;
  AddCuts(bytes, *file, variants);
  AddHeaderFlips(bytes, *file, variants);
  AddEntryFlips(bytes, *file, variants);
  AddLoops(bytes, *file, variants);
  AddHugePages(bytes, *file, variants);
  AddHugeStrips(bytes, *file, variants);

  const std::string base = std::string(argv[2]) + "/" + BaseName(argv[1]);
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& variant = variants[i];
    const std::string path =
        base + "-" + variant.kind + "-" + std::to_string(i) + ".tif";
    std::ofstream out(path, std::ios::binary);
    out << variant.bytes;
    if (!out) {
      std::fprintf(stderr, "tiffdamage: could not write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\t%s\t%s\n", path.c_str(), variant.kind.c_str(),
                PageList(variant.whole).c_str());
  }
  return 0;
}
