/*
 * Tests ComparePages in two ways. Pages written through libtiff from a PageSpec have their X
 * resolution fraction overwritten afterwards through RawFile. Files built byte by byte by
 * StoredFileWriter from a StoredPage let entries carry types, counts, orders, duplicates and
 * chains that libtiff would not write. Each fixture writes input.tif and output.tif into its own
 * temporary directory, opens both with warnings silenced, and hands them to ComparePages, whose
 * report is empty when the pages are judged alike. Parameterized tables pair a change to the
 * default specs with the text the report must contain or equal.
 */
#include "pagecompare.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rawdirectory.h"

namespace {

// Lets unique_ptr call TIFFClose, so each opened file is closed on every return path, including
// early assertion returns.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Deleter for the options object, which is freed once TIFFOpenExt has been called with it.
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const {
    TIFFOpenOptionsFree(options);
  }
};

// A tag libtiff has no definition for. SetPageFields registers it before setting it, and reports
// name it by number, as "tag 65000". The stored cases reuse it with a signed rational type.
constexpr uint32_t kPrivateTag = 65000;
// With the 4-row page this gives two strips of 8 x 2 = 16 bytes each. Pixels 0-15 form strip 0 and
// 16-31 strip 1, so flipping byte 31 changes strip 1 only.
constexpr uint32_t kRowsPerStrip = 2;

// An 8x4 palette page in two strips, carrying every field the cases change.
struct PageSpec {
  // 8 columns x 4 rows x one 8-bit sample, all set to 7.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(32, 7);
  uint16_t resolution_unit = RESUNIT_INCH;
  // Numerator then denominator. SetPageFields and StoreXResolution both read two elements, so it
  // must hold at least two.
  std::vector<uint32_t> x_resolution = {300, 1};  // as the file stores it
  bool colormap = true;
  bool private_tag = true;
  // Stored as the ICC profile with its exact byte length and no terminator.
  std::string icc = "stand-in ICC profile bytes";
  uint16_t compression = COMPRESSION_NONE;
  // When set, WritePage uses TIFFWriteRawStrip, so the pixel bytes go into the file as they are
  // while the Compression tag still names the codec.
  bool garbled = false;  // strips hold bytes the codec cannot decode
};

// Sets the page's fields before any strip is written. The X resolution goes in as a double and is
// replaced by StoreXResolution once the directory exists.
void SetPageFields(TIFF* tif, const PageSpec& layout) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  // For the default {300, 1} this passes 300.0.
  TIFFSetField(
      tif, TIFFTAG_XRESOLUTION,
      static_cast<double>(layout.x_resolution[0]) / layout.x_resolution[1]);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, layout.resolution_unit);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE,
               static_cast<uint32_t>(layout.icc.size()), layout.icc.data());
  if (layout.colormap) {
    std::vector<uint16_t> ramp(256);
    // i * 257 spreads 0..255 over 0..65535 (255 * 257 = 65535). The same ramp serves as red, green
    // and blue.
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<uint16_t>(i * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
  }
  if (layout.private_tag) {
    // Read and write counts of 1, LONG, custom field, changeable, passcount 0. With passcount 0,
    // TIFFSetField takes the value alone, without a count.
    const TIFFFieldInfo info = {
        kPrivateTag,  1, 1, TIFF_LONG,
        FIELD_CUSTOM, 1, 0, const_cast<char*>("Private")};
    // The merge must come first: TIFFSetField on a tag libtiff does not know does not store it.
    TIFFMergeFieldInfo(tif, &info, 1);
    TIFFSetField(tif, kPrivateTag, uint32_t{42});
  }
}

// libtiff writes a fraction of its own for the number it is given; this
// puts the one the page asks for in its place.
bool StoreXResolution(TIFF* tif, const std::vector<uint32_t>& fraction) {
  // Reads back the file's first directory and writes the spec's two words at the XResolution
  // entry's value position. It returns false when there is no directory or no such entry, so it
  // only works after TIFFWriteDirectory.
  const RawFile file(tif);
  const std::optional<uint64_t> first = file.FirstDirectory();
  const std::optional<RawDirectory> directory =
      first ? file.ReadDirectory(*first) : std::nullopt;
  if (!directory) return false;
  for (const RawEntry& entry : directory->entries)
    if (entry.tag == TIFFTAG_XRESOLUTION)
      return file.WriteWords(entry.value_at, fraction);
  return false;
}

// Writes the two 16-byte strips, encoded through the codec or raw when garbled, then the
// directory. It returns false on the first failing step.
bool WritePage(const std::string& path, const PageSpec& layout) {
  TiffPtr tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) return false;
  SetPageFields(tif.get(), layout);
  const tmsize_t strip_bytes = 8 * kRowsPerStrip;
  for (uint32_t strip = 0; strip < 2; ++strip) {
    // libtiff's write calls take a non-const buffer. The offset strip * 16 selects the strip's
    // rows.
    uint8_t* data =
        const_cast<uint8_t*>(layout.pixels.data()) + strip * strip_bytes;
    const tmsize_t written =
        layout.garbled
            ? TIFFWriteRawStrip(tif.get(), strip, data, strip_bytes)
            : TIFFWriteEncodedStrip(tif.get(), strip, data, strip_bytes);
    if (written < 0) return false;
  }
  // Order matters: the directory must be on disk for StoreXResolution to find its entry, and the
  // && skips the patch when writing the directory failed.
  return TIFFWriteDirectory(tif.get()) == 1 &&
         StoreXResolution(tif.get(), layout.x_resolution);
}

// Our private tag is unknown to the reader; that warning is expected noise.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The warning handler goes in through open options, so the unknown-tag warnings of this file are
// dropped without touching a global handler.
TiffPtr OpenForReading(const std::string& path) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
  return TiffPtr(TIFFOpenExt(path.c_str(), "r", options.get()));
}

class PageCompareTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so `pattern` afterwards
    // names the directory it created, unique to this test.
    std::string pattern =
        (std::filesystem::path(testing::TempDir()) / "pagecompare-XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes both pages and returns what ComparePages says about them.
  std::string Compare(const PageSpec& input, const PageSpec& output) {
    // Both pages are written under fixed names in the test's directory, then opened fresh for
    // reading, so ComparePages sees only what is on disk.
    const std::string input_path = (dir_ / "input.tif").string();
    const std::string output_path = (dir_ / "output.tif").string();
    EXPECT_TRUE(WritePage(input_path, input));
    EXPECT_TRUE(WritePage(output_path, output));
    TiffPtr expected = OpenForReading(input_path);
    TiffPtr actual = OpenForReading(output_path);
    EXPECT_TRUE(expected && actual);
    return ComparePages(expected.get(), actual.get());
  }

  std::filesystem::path dir_;
};

// Pixel i holds i * 7, so no two neighbouring bytes are equal and a misplaced strip would show as
// a difference.
TEST_F(PageCompareTest, IdenticalCopyComparesEqual) {
  PageSpec page;
  for (size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Compare(page, page), "");
}

// Deflate is named but the strips hold raw bytes, so neither copy decodes. rfind(..., 0) == 0
// checks that the report begins with the prefix.
TEST_F(PageCompareTest, UndecodableInputIsToldApartFromADifference) {
  PageSpec damaged;
  damaged.compression = COMPRESSION_ADOBE_DEFLATE;
  damaged.garbled = true;
  EXPECT_EQ(Compare(damaged, damaged).rfind("unreadable input:", 0), 0u);
}

// One difference case: its gtest name, the change applied to the default input and output specs,
// and a fragment the report must contain.
struct DifferenceCase {
  const char* name;
  void (*change)(PageSpec& input, PageSpec& output);
  const char* named;  // what the report must mention
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.name; }

class PageDifferenceTest : public PageCompareTest,
                           public testing::WithParamInterface<DifferenceCase> {
};

// Besides containing the named fragment, a real difference must not be reported as an unreadable
// input.
TEST_P(PageDifferenceTest, IsReported) {
  PageSpec input;
  PageSpec output;
  GetParam().change(input, output);
  const std::string difference = Compare(input, output);
  EXPECT_NE(difference.find(GetParam().named), std::string::npos) << difference;
  EXPECT_NE(difference.rfind("unreadable input:", 0), 0u) << difference;
}

const DifferenceCase kDifferences[] = {
    {"PixelInLastStrip",
     [](PageSpec&, PageSpec& out) { out.pixels.back() ^= 1; }, "strip 1"},
    {"ResolutionUnit",
     [](PageSpec&, PageSpec& out) { out.resolution_unit = RESUNIT_CENTIMETER; },
     "ResolutionUnit"},
    {"FractionStoredOtherwise",
     [](PageSpec& in, PageSpec& out) {
       // Equal in libtiff's floating point, yet another fraction.
       in.x_resolution = {2540000, 8467};
       // The report must quote both fractions as stored, so the comparison must look at the stored
       // numerator and denominator, not libtiff's floating value.
       out.x_resolution = {9830013, 32768};
     },
     "2540000/8467 in the input, 9830013/32768 in the output"},
    {"ColorMapMissing", [](PageSpec&, PageSpec& out) { out.colormap = false; },
     "ColorMap"},
    {"PrivateTagDropped",
     [](PageSpec&, PageSpec& out) { out.private_tag = false; }, "tag 65000"},
    {"PrivateTagAdded", [](PageSpec& in, PageSpec&) { in.private_tag = false; },
     "tag 65000"},
    {"IccProfileChanged", [](PageSpec&, PageSpec& out) { out.icc.back() ^= 1; },
     "ICC Profile"},
    {"OutputStripUndecodable",
     [](PageSpec& in, PageSpec& out) {
       // Both pages name deflate, but only the output's strips are raw, so only the output fails
       // to decode; the report names strip 0.
       in.compression = out.compression = COMPRESSION_ADOBE_DEFLATE;
       out.garbled = true;
     },
     "strip 0: the output's cannot be decoded"},
};

// Each case's name becomes the test's suffix, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageDifferenceTest, testing::ValuesIn(kDifferences),
    [](const testing::TestParamInfo<DifferenceCase>& info) {
      return info.param.name;
    });

// ---- Pages put together byte by byte, with entries as libtiff would not
// write them ----

// One entry as a test stores it: numbers of its type (a rational as its
// numerator and denominator), or the bytes of a text. An entry given
// neither holds the offset of the directory the page owns.
struct StoredEntry {
  // Tag and TIFF type as written into the entry. For rationals, `numbers` holds numerator,
  // denominator pairs, each number one 4-byte half. A non-empty `text` is written instead of
  // `numbers`.
  uint16_t tag;
  uint16_t type;
  std::vector<uint64_t> numbers;
  std::string text = {};
};

// An 8x2 gray page of one strip at `strip_at`, with its directory at
// `place` in its file's chain, the directories before it empty but for the
// first, which is the page again: libtiff walks past empty directories but
// will not open a file on one.
struct StoredPage {
  // big selects BigTIFF (8-byte counts and offsets), big_endian the "MM" byte order. The 16-byte
  // strip is 8 x 2 gray samples.
  bool big = false;
  bool big_endian = false;
  std::string strip = "0123456789abcdef";
  // 16 clears both the 8-byte classic header and the 16-byte BigTIFF header. StripOffsets below
  // must name the same position.
  uint64_t strip_at = 16;
  // Index of the page's directory in the chain. The writer emits place + 1 directories, so a large
  // place makes a long file.
  uint32_t place = 0;
  size_t cut = 0;  // bytes cut off the end of the file
  // Kept in ascending tag order, which Insert relies on. Strip offset and byte count match
  // strip_at and the strip's 16 bytes. Software's six bytes, "scan" and two NULs, give it count 6.
  std::vector<StoredEntry> entries = {
      {TIFFTAG_IMAGEWIDTH, TIFF_LONG, {8}},
      {TIFFTAG_IMAGELENGTH, TIFF_LONG, {2}},
      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}},
      {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE}},
      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
      {TIFFTAG_STRIPOFFSETS, TIFF_LONG, {16}},
      {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1}},
      {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {2}},
      {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {16}},
      {TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {1, 3}},
      {TIFFTAG_PAGENUMBER, TIFF_SHORT, {0, 1}},
      {TIFFTAG_SOFTWARE, TIFF_ASCII, {}, std::string("scan\0\0", 6)},
  };
  // Written once, right after the strip. Any entry with neither numbers nor text receives its
  // offset as value.
  std::vector<StoredEntry> owned;  // a directory of the page's own
};

// Returns the first entry with the tag. When there is none it records a failure and returns the
// first entry, so the caller still gets a reference.
StoredEntry& Find(StoredPage& page, uint16_t tag) {
  for (StoredEntry& entry : page.entries)
    if (entry.tag == tag) return entry;
  ADD_FAILURE() << "no tag " << tag;
  return page.entries.front();
}

// Puts the entry behind those of its tag and of smaller ones.
void Insert(StoredPage& page, StoredEntry entry) {
  // upper_bound keeps the order ascending and puts a duplicate tag after the existing ones; a
  // second Software entry lands behind "scan".
  const auto at = std::upper_bound(
      page.entries.begin(), page.entries.end(), entry.tag,
      [](uint16_t tag, const StoredEntry& e) { return tag < e.tag; });
  page.entries.insert(at, std::move(entry));
}

// Removes every entry with the tag, duplicates included.
void Drop(StoredPage& page, uint16_t tag) {
  std::erase_if(page.entries,
                [tag](const StoredEntry& e) { return e.tag == tag; });
}

// The same 2-bit page as NeXT wrote it, and as an uncompressed page
// written in its place with another cut of strips.
void NextAndUncompressed(StoredPage& in, StoredPage& out) {
  // Both pages become 2 bits per sample: 8 pixels x 2 bits = 2 bytes per row, so the output's two
  // rows take 4 bytes. The input's NeXT strip takes 6. The output also stores RowsPerStrip as
  // SHORT and gains PlanarConfig, and the RecodedInItsOwnEncoding case expects this pair to
  // compare equal, though RowsPerStripStoredShort alone is reported.
  for (StoredPage* page : {&in, &out})
    Find(*page, TIFFTAG_BITSPERSAMPLE).numbers = {2};
  in.strip = std::string("\0\x1b\xe4\0\xe4\x1b", 6);  // two literal rows
  Find(in, TIFFTAG_COMPRESSION).numbers = {COMPRESSION_NEXT};
  // Byte counts must follow the new strip lengths, 6 and 4.
  Find(in, TIFFTAG_STRIPBYTECOUNTS).numbers = {in.strip.size()};
  out.strip = "\x1b\xe4\xe4\x1b";
  Find(out, TIFFTAG_STRIPBYTECOUNTS).numbers = {out.strip.size()};
  Find(out, TIFFTAG_ROWSPERSTRIP).type = TIFF_SHORT;
  Insert(out, {TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG}});
}

// Builds a whole file from a StoredPage it holds by reference, so the page must outlive the
// writer.
class StoredFileWriter {
 public:
  explicit StoredFileWriter(const StoredPage& page) : page_(page) {}

  // The header, the strip, the directory the page owns, then the chain.
  std::string Bytes() const {
    // Header: byte order mark, then 42 for classic TIFF, or 43, offset size 8 and a zero word for
    // BigTIFF. That is 4 or 8 bytes before the first-directory link.
    std::string file = page_.big_endian ? "MM" : "II";
    file +=
        page_.big ? Number(43, 2) + Number(8, 2) + Number(0, 2) : Number(42, 2);
    const size_t first_link = file.size();
    // The link is reserved as zeros and filled once the first chain directory's position is known.
    file += std::string(Field(), '\0');
    // Pads with zeros up to strip_at, so the strip starts where StripOffsets says.
    file.resize(page_.strip_at, '\0');
    file += page_.strip;
    const uint64_t owned_at = file.size();
    // The owned directory ends its own chain (next 0) and points nowhere itself (owned_at 0).
    if (!page_.owned.empty()) file += Directory(page_.owned, owned_at, 0, 0);
    file.replace(first_link, Field(), Number(file.size(), Field()));
    // Place 0 and page_.place hold the full page; places between are empty directories of a zero
    // count and a link. With place 2: page, empty, page with next 0. With place 0 a single
    // directory is written.
    for (uint32_t place = 0; place <= page_.place; ++place) {
      const uint64_t at = file.size();
      const bool page = place == 0 || place == page_.place;
      const uint64_t size = page ? DirectorySize(page_.entries) : Empty();
      // `next` comes from the computed size, so DirectorySize must equal the length Directory
      // produces or the links would point into the wrong bytes.
      const uint64_t next = place == page_.place ? 0 : at + size;
      file += page ? Directory(page_.entries, at, next, owned_at)
                   : Number(0, Count()) + Number(next, Field());
    }
    // Out-of-line values come last, in entry order. In the default page Software's 6 bytes are the
    // last, so cut 6 removes exactly them.
    file.resize(file.size() - page_.cut);
    return file;
  }

 private:
  // Width of a directory's entry count: 2 bytes classic, 8 BigTIFF.
  size_t Count() const { return page_.big ? 8 : 2; }
  // Width of an entry's count and value fields and of the next link: 4 classic, 8 BigTIFF.
  size_t Field() const { return page_.big ? 8 : 4; }
  // Size of a directory without entries, count plus link: 6 or 16 bytes.
  size_t Empty() const { return Count() + Field(); }

  // Writes the low `size` bytes of the number in the file's order, dropping higher bits.
  // Number(42, 2) is 2A 00 little-endian, 00 2A big-endian. kMinusOne in 4 bytes stays FF FF FF
  // FF.
  std::string Number(uint64_t number, size_t size) const {
    std::string bytes(size, '\0');
    for (size_t b = 0; b < size; ++b) {
      const size_t shift = 8 * (page_.big_endian ? size - 1 - b : b);
      bytes[b] = static_cast<char>(number >> shift);
    }
    return bytes;
  }

  // Bytes per written number. Each rational half is a separate number of 4 bytes. LONG8, SLONG8,
  // IFD8 and others fall to 8. Entries written as text never come here.
  static size_t UnitSize(uint16_t type) {
    switch (type) {
      case TIFF_SHORT:
      case TIFF_SSHORT:
        return 2;
      case TIFF_LONG:
      case TIFF_SLONG:
      case TIFF_IFD:
      case TIFF_RATIONAL:  // each half
      case TIFF_SRATIONAL:
        return 4;
      default:
        return 8;
    }
  }

  // Text is written verbatim. An entry without numbers gets the owned directory's offset as one
  // number of its type.
  std::string Value(const StoredEntry& entry, uint64_t owned_at) const {
    if (!entry.text.empty()) return entry.text;
    const std::vector<uint64_t> numbers =
        entry.numbers.empty() ? std::vector<uint64_t>{owned_at} : entry.numbers;
    std::string bytes;
    for (uint64_t n : numbers) bytes += Number(n, UnitSize(entry.type));
    return bytes;
  }

  // Text counts its bytes and a pointer counts 1. Rationals count pairs, so {1, 3} gives count 1.
  static uint64_t CountOf(const StoredEntry& entry) {
    if (!entry.text.empty()) return entry.text.size();
    if (entry.numbers.empty()) return 1;
    const bool fractions =
        entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL;
    return fractions ? entry.numbers.size() / 2 : entry.numbers.size();
  }

  // Each entry takes 2 + 2 + count field + value field: 12 bytes classic, 20 BigTIFF. Values wider
  // than the value field follow, padded to even length. Default classic page: 6 + 12 x 12 = 150,
  // plus YResolution's 8 and Software's 6, is 164.
  uint64_t DirectorySize(const std::vector<StoredEntry>& entries) const {
    uint64_t size = Empty() + entries.size() * (4 + 2 * Field());
    for (const StoredEntry& entry : entries) {
      const uint64_t value = Value(entry, 0).size();
      if (value > Field()) size += value + value % 2;
    }
    return size;
  }

  // The directory with the values that do not fit in their entries behind
  // it.
  std::string Directory(const std::vector<StoredEntry>& entries, uint64_t at,
                        uint64_t next, uint64_t owned_at) const {
    // Entries are written in the given order, unsorted, so reversed or duplicated tags reach the
    // file as built.
    std::string table = Number(entries.size(), Count());
    std::string values;
    // Out-of-line values start right after the table and the next link, matching DirectorySize's
    // layout.
    const uint64_t values_at =
        at + Empty() + entries.size() * (4 + 2 * Field());
    for (const StoredEntry& entry : entries) {
      std::string value = Value(entry, owned_at);
      table += Number(entry.tag, 2) + Number(entry.type, 2) +
               Number(CountOf(entry), Field());
      if (value.size() <= Field()) {
        // A value that fits is zero-padded to the full field, left-justified.
        value.resize(Field(), '\0');
        table += value;
        continue;
      }
      table += Number(values_at + values.size(), Field());
      values += value;
      // Odd-length values get one padding byte so the next value starts on an even offset, the
      // same rule DirectorySize counts.
      if (value.size() % 2 != 0) values += '\0';
    }
    return table + Number(next, Field()) + values;
  }

  const StoredPage& page_;
};

// Unlike DifferenceCase, `difference` is compared to the report as a whole.
struct StoredCase {
  const char* name;
  void (*change)(StoredPage& input, StoredPage& output);
  const char* difference;  // the whole report; empty for none
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredEntryTest : public PageCompareTest,
                        public testing::WithParamInterface<StoredCase> {
 protected:
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before it is opened for reading.
  std::string Write(const std::string& name, const StoredPage& page) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << StoredFileWriter(page).Bytes();
    return path;
  }

  // Failures to open or to reach a page come back as fixed texts that match no expected report, so
  // the test shows them. Both files open on their first directory, which holds the page too, then
  // move to the page's place.
  std::string CompareStored(const StoredPage& input, const StoredPage& output) {
    TiffPtr expected = OpenForReading(Write("input.tif", input));
    TiffPtr actual = OpenForReading(Write("output.tif", output));
    if (!expected || !actual) return "cannot open the pages";
    if (!TIFFSetDirectory(expected.get(), input.place) ||
        !TIFFSetDirectory(actual.get(), output.place))
      return "cannot reach the pages";
    return ComparePages(expected.get(), actual.get());
  }
};

TEST_P(StoredEntryTest, IsJudgedAsStored) {
  StoredPage input;
  StoredPage output;
  GetParam().change(input, output);
  EXPECT_EQ(CompareStored(input, output), GetParam().difference);
}

// As a 32-bit signed half this is -1; kMinusOne - 2 is -3 and kMinusOne - 4 is -5.
constexpr uint64_t kMinusOne = 0xFFFFFFFF;
// A second tag libtiff does not know, used for arrays and 8-byte types.
constexpr uint16_t kPrivateNumbers = 65001;

// Three groups: differences told though libtiff reads both pages alike, damaged inputs, and
// differences that must be accepted with an empty report.
const StoredCase kStoredCases[] = {
    // Told though libtiff reads both pages alike.
    {"WidthStoredShort",
     [](StoredPage&, StoredPage& out) {
       Find(out, TIFFTAG_IMAGEWIDTH).type = TIFF_SHORT;
     },
     "tag 256 (ImageWidth): type LONG in the input, SHORT in the output"},
    {"WidthWidenedInBigTiff",
     [](StoredPage&, StoredPage& out) {
       // Only BigTIFF can hold LONG8, so the output becomes BigTIFF first.
       out.big = true;
       Find(out, TIFFTAG_IMAGEWIDTH).type = TIFF_LONG8;
     },
     "tag 256 (ImageWidth): type LONG in the input, LONG8 in the output"},
    {"RowsPerStripStoredShort",
     [](StoredPage&, StoredPage& out) {
       Find(out, TIFFTAG_ROWSPERSTRIP).type = TIFF_SHORT;
     },
     "tag 278 (RowsPerStrip): type LONG in the input, SHORT in the output"},
    {"NarrowedWithinBigTiff",
     [](StoredPage& in, StoredPage& out) {
       // Both BigTIFF: narrowing inside the same format is reported, unlike NarrowedFromBigTiff
       // below.
       in.big = out.big = true;
       Insert(in, {kPrivateNumbers, TIFF_LONG8, {5}});
       Insert(out, {kPrivateNumbers, TIFF_LONG, {5}});
     },
     "tag 65001: type LONG8 in the input, LONG in the output"},
    {"SameNumberOtherFraction",
     [](StoredPage&, StoredPage& out) {
       // 1/3 and 2/6 have the same value but other stored halves.
       Find(out, TIFFTAG_YRESOLUTION).numbers = {2, 6};
     },
     "tag 283 (YResolution): 1/3 in the input, 2/6 in the output"},
    {"SignedFractionOtherHalves",
     [](StoredPage& in, StoredPage& out) {
       Insert(in, {kPrivateTag, TIFF_SRATIONAL, {kMinusOne, 3}});
       // The output's halves are 1 and 0xFFFFFFFD, that is 1/-3, against the input's -1/3.
       Insert(out, {kPrivateTag, TIFF_SRATIONAL, {1, kMinusOne - 2}});
     },
     "tag 65000: -1/3 in the input, 1/-3 in the output"},
    {"PaddingNulLost",
     [](StoredPage&, StoredPage& out) {
       // Count 6 against 5: a lost padding NUL is reported with the NULs shown escaped.
       Find(out, TIFFTAG_SOFTWARE).text = std::string("scan\0", 5);
     },
     R"(tag 305 (Software): "scan\0\0" in the input, "scan\0" in the output)"},
    {"ResolutionMadeUp",
     [](StoredPage&, StoredPage& out) {
       Insert(out, {TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {1, 3}});
     },
     "tag 282 (XResolution): in the output only"},
    {"StoredTwiceCameOutOnce",
     [](StoredPage& in, StoredPage&) {
       // Insert puts "copy" after "scan", so the input stores Software twice.
       Insert(in, {TIFFTAG_SOFTWARE, TIFF_ASCII, {}, std::string("copy\0", 5)});
     },
     "tag 305 (Software): stored twice in the input, once in the output"},
    {"StoredTwiceCameOutSwapped",
     [](StoredPage& in, StoredPage& out) {
       const StoredEntry copy{
           TIFFTAG_SOFTWARE, TIFF_ASCII, {}, std::string("copy\0", 5)};
       Insert(in, copy);
       // Inserting at the front gives "copy" before "scan", so the first of the two entries
       // differs.
       out.entries.insert(out.entries.begin(), copy);
     },
     R"(tag 305 (Software), entry 1 of 2: "scan\0\0" in the input, "copy\0" in the output)"},
    {"OldSubfileTypeDropped",
     [](StoredPage& in, StoredPage&) {
       Insert(in, {TIFFTAG_OSUBFILETYPE, TIFF_SHORT, {OFILETYPE_IMAGE}});
     },
     "tag 255 (OldSubfileType): in the input only"},
    {"ArrayValueChanged",
     [](StoredPage& in, StoredPage& out) {
       Insert(in, {kPrivateNumbers, TIFF_SHORT, {1, 2, 3}});
       Insert(out, {kPrivateNumbers, TIFF_SHORT, {1, 2, 4}});
     },
     "tag 65001: value 3 of 3: 3 in the input, 4 in the output"},
    {"NarrowedToAnotherNumber",
     [](StoredPage& in, StoredPage& out) {
       // The input is BigTIFF and the output classic, so the width change is accepted and only the
       // value, 5 against 6, is reported.
       in.big = true;
       Insert(in, {kPrivateNumbers, TIFF_LONG8, {5}});
       Insert(out, {kPrivateNumbers, TIFF_LONG, {6}});
     },
     "tag 65001: 5 in the input, 6 in the output"},
    {"PageNumberStoredAsLong",
     [](StoredPage&, StoredPage& out) {
       Find(out, TIFFTAG_PAGENUMBER).type = TIFF_LONG;
     },
     "tag 297 (PageNumber): type SHORT in the input, LONG in the output"},
    {"PageNumberDropped",
     [](StoredPage&, StoredPage& out) { Drop(out, TIFFTAG_PAGENUMBER); },
     "tag 297 (PageNumber): in the input only"},
    {"PageNumberDroppedAtTheLastNumberedPlace",
     [](StoredPage&, StoredPage& out) {
       // This case and PageNumberDroppedPastTheLastNumberedPlace bracket the limit: a dropped
       // PageNumber is reported at place 65535 and accepted at 65536.
       out.place = 65535;
       Drop(out, TIFFTAG_PAGENUMBER);
     },
     "tag 297 (PageNumber): in the input only"},
    {"RecodedPageLostItsPadding",
     [](StoredPage& in, StoredPage& out) {
       NextAndUncompressed(in, out);
       Find(out, TIFFTAG_SOFTWARE).text = std::string("scan\0", 5);
     },
     R"(tag 305 (Software): "scan\0\0" in the input, "scan\0" in the output)"},

    // A damaged input is told as such, unless something else differs; its
    // text is lost whatever reads it.
    {"ValuesCutOff",
     [](StoredPage& in, StoredPage& out) {
       // Cut 6 removes exactly Software's out-of-line bytes, and the output has no Software, so
       // the only finding is the damage, with its prefix.
       in.cut = 6;
       Drop(out, TIFFTAG_SOFTWARE);
     },
     "unreadable input: tag 305 (Software): its values lie past the end of "
     "the file"},
    {"ValuesCutOffBeforeADifference",
     [](StoredPage& in, StoredPage& out) {
       in.cut = 6;
       Drop(out, TIFFTAG_SOFTWARE);
       // With a real difference present, only that difference is reported, not the damage.
       Insert(in, {kPrivateNumbers, TIFF_SHORT, {1}});
       Insert(out, {kPrivateNumbers, TIFF_SHORT, {2}});
     },
     "tag 65001: 1 in the input, 2 in the output"},
    {"UndecodableBeforeALostDirectory",
     [](StoredPage& in, StoredPage& out) {
       NextAndUncompressed(in, out);
       in.strip = std::string("\x40\0", 2);  // a span cut short
       Find(in, TIFFTAG_STRIPBYTECOUNTS).numbers = {in.strip.size()};
       // The input owns an EXIF directory whose 4-byte version fits in its entry. The EXIFIFD
       // entry without numbers points at it, and the output has neither.
       in.owned = {{EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, {}, "0231"}};
       Insert(in, {TIFFTAG_EXIFIFD, TIFF_IFD, {}});
     },
     "EXIF: input present, output absent"},

    // Allowed to differ.
    {"RecodedInItsOwnEncoding", NextAndUncompressed, ""},
    {"BlocksElsewhereInOtherWidths",
     [](StoredPage&, StoredPage& out) {
       out.strip_at = 64;
       // Find returns a reference, so the whole entry is replaced, type included.
       Find(out, TIFFTAG_STRIPOFFSETS) = {
           TIFFTAG_STRIPOFFSETS, TIFF_SHORT, {64}};
       Find(out, TIFFTAG_STRIPBYTECOUNTS).type = TIFF_SHORT;
     },
     ""},
    {"BlocksAsLong8InBigTiff",
     [](StoredPage&, StoredPage& out) {
       out.big = true;
       // 40 lies past the 16-byte BigTIFF header, so the strip still follows it.
       out.strip_at = 40;
       Find(out, TIFFTAG_STRIPOFFSETS) = {
           TIFFTAG_STRIPOFFSETS, TIFF_LONG8, {40}};
       Find(out, TIFFTAG_STRIPBYTECOUNTS).type = TIFF_LONG8;
     },
     ""},
    {"OwnedPointerIfdToIfd8",
     [](StoredPage& in, StoredPage& out) {
       out.big = true;
       for (StoredPage* page : {&in, &out}) {
         page->owned = {{EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, {}, "0231"}};
         // The pointer takes IFD8 in the BigTIFF file and IFD in the classic one; both point at
         // the owned directory.
         Insert(*page, {TIFFTAG_EXIFIFD, page->big ? TIFF_IFD8 : TIFF_IFD, {}});
       }
     },
     ""},
    {"OwnedPointerIfd8ToIfd",
     [](StoredPage& in, StoredPage& out) {
       in.big = true;
       for (StoredPage* page : {&in, &out}) {
         page->owned = {{EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, {}, "0231"}};
         Insert(*page, {TIFFTAG_EXIFIFD, page->big ? TIFF_IFD8 : TIFF_IFD, {}});
       }
     },
     ""},
    {"Renumbered",
     [](StoredPage&, StoredPage& out) {
       Find(out, TIFFTAG_PAGENUMBER).numbers = {3, 7};
     },
     ""},
    {"PageNumberDroppedPastTheLastNumberedPlace",
     [](StoredPage&, StoredPage& out) {
       // The writer emits 65537 directories here, 65536 of them before the page.
       out.place = 65536;
       Drop(out, TIFFTAG_PAGENUMBER);
     },
     ""},
    {"FreeSpaceDropped",
     [](StoredPage& in, StoredPage&) {
       // Free-space entries dropped from the output must not be reported.
       Insert(in, {TIFFTAG_FREEOFFSETS, TIFF_LONG, {100}});
       Insert(in, {TIFFTAG_FREEBYTECOUNTS, TIFF_LONG, {4}});
     },
     ""},
    {"OtherByteOrder",
     [](StoredPage& in, StoredPage& out) {
       // Only the output becomes big-endian, so every number is written in reversed byte order.
       out.big_endian = true;
       for (StoredPage* page : {&in, &out})
         Insert(*page, {kPrivateTag, TIFF_SRATIONAL, {kMinusOne, 3}});
     },
     ""},
    {"NarrowedFromBigTiff",
     [](StoredPage& in, StoredPage& out) {
       in.big = true;
       // ~4 as a 64-bit signed value and kMinusOne - 4 as a 32-bit one are both -5, so the
       // narrowing from BigTIFF keeps the value.
       Insert(in, {kPrivateNumbers, TIFF_SLONG8, {~uint64_t{4}}});
       Insert(out, {kPrivateNumbers, TIFF_SLONG, {kMinusOne - 4}});
     },
     ""},
    {"StoredInAnotherOrder",
     [](StoredPage&, StoredPage& out) {
       // The writer does not sort, so the output's entries reach the file in descending tag order.
       std::reverse(out.entries.begin(), out.entries.end());
     },
     ""},
};

// The suffix names come from the cases, as for PageDifferenceTest.
INSTANTIATE_TEST_SUITE_P(Cases, StoredEntryTest,
                         testing::ValuesIn(kStoredCases),
                         [](const testing::TestParamInfo<StoredCase>& info) {
                           return info.param.name;
                         });

}  // namespace
