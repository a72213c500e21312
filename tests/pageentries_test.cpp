// A page's own directory comes out entry for entry as its input stores it:
// the same tags, types, counts and values, whatever libtiff would make of
// them, in every mode, either byte order and either kind of file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bigtiff.h"
#include "combine.h"
#include "fixtures.h"
#include "pagecompare.h"
#include "rawdirectory.h"
#include "tiffbuilder.h"
#include "tifftypes.h"

namespace {

// An entry as stored, its value in little-endian order whatever its file's.
struct Stored {
  uint16_t tag;
  uint16_t type;
  uint64_t count;
  std::string value;
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& entry) {
  out << entry.tag << " " << TypeName(entry.type) << "[" << entry.count << "]:";
  for (const char c : entry.value)
    out << " " << static_cast<int>(static_cast<uint8_t>(c));
  return out;
}

bool MovesWithTheFile(const Stored& entry) {
  return entry.tag == TIFFTAG_STRIPOFFSETS ||
         entry.tag == TIFFTAG_STRIPBYTECOUNTS ||
         entry.tag == TIFFTAG_TILEOFFSETS ||
         entry.tag == TIFFTAG_TILEBYTECOUNTS ||
         PointsToOwnedDirectory(entry.tag, entry.type);
}

// The entries of page `page` (from 0) of the file, read without libtiff's
// understanding of them; where an entry moves with the file (block
// offsets, pointers to owned directories) its value is left out.
std::vector<Stored> EntriesOf(const std::string& path, int page) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  const RawFile file(tiff.get());
  std::optional<uint64_t> offset = file.FirstDirectory();
  std::optional<RawDirectory> directory;
  for (int i = 0; i <= page && offset; ++i) {
    directory = file.ReadDirectory(*offset);
    if (!directory) return {};
    offset = directory->next;
  }
  std::vector<Stored> entries;
  for (const RawEntry& raw : directory->entries) {
    Stored entry{raw.tag, raw.type, raw.count, {}};
    const size_t unit = std::max<size_t>(TypeSize(raw.type), 1);
    std::string value(raw.count * unit, '\0');
    if (value.size() <= file.FieldSize())
      value.assign(raw.field.begin(), raw.field.begin() + value.size());
    else if (!file.Read(raw.value_at, value.data(), value.size()))
      value = "unreadable";
    const size_t swap = SwapUnit(raw.type);
    if (file.big_endian() && swap > 1)
      for (size_t at = 0; at + swap <= value.size(); at += swap)
        std::reverse(value.begin() + at, value.begin() + at + swap);
    if (!MovesWithTheFile(entry)) entry.value = value;
    entries.push_back(entry);
  }
  return entries;
}

// The page's entries without the one of `tag`.
std::vector<Stored> Without(std::vector<Stored> entries, uint16_t tag) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [tag](const Stored& e) { return e.tag == tag; }),
                entries.end());
  return entries;
}

// Joins the one-page input with itself (`raw`: "" or "/RAW "), which must
// go without a word, and checks its second copy: its entries as stored,
// what it owns and its pixels as pagecmp judges them. Returns the output.
std::string ExpectJoinedAsStored(const TempDir& dir, const std::string& raw,
                                 const std::string& in) {
  const std::string out = dir.File("joined.tif");
  const ProgramRun run =
      RunCommand(dir, FOLIOKNIT_PATH, raw + in + " " + in + " " + out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(EntriesOf(out, 1), EntriesOf(in, 0));
  TiffPtr input = OpenForReading(in);
  TiffPtr output = OpenForReading(out);
  EXPECT_TRUE(input && output && TIFFSetDirectory(output.get(), 1));
  if (input && output) {
    EXPECT_EQ(ComparePages(input.get(), output.get()), "");
  }
  return out;
}

// A one-page file of an 8-by-8 gray image with what `store` adds.
using Store = std::function<void(TiffBuilder&, int)>;

std::string WritePage(const std::string& path, const Store& store,
                      bool big = false, bool big_endian = false) {
  TiffBuilder b(big, big_endian);
  const int page = b.Directory();
  b.Image(page, 8, 8, 50);
  store(b, page);
  b.Write(path, {page});
  return path;
}

void Rational(TiffBuilder& b, int page, uint16_t tag, uint16_t type,
              std::vector<uint64_t> words) {
  b.Numbers(page, tag, type, std::move(words));
}

// What libtiff rewrote, left out or could not say, each stored as a writer
// other than libtiff stores it.
const std::vector<std::pair<const char*, Store>> kOddPages = {
    {"ImageWidth, ImageLength and RowsPerStrip as LONG, no PlanarConfig",
     [](TiffBuilder&, int) {}},
    {"only YResolution, 1/3",
     [](TiffBuilder& b, int page) {
       Rational(b, page, TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {1, 3});
     }},
    {"resolutions 300/0 and SRATIONAL",
     [](TiffBuilder& b, int page) {
       Rational(b, page, TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {300, 0});
       Rational(b, page, TIFFTAG_YRESOLUTION, TIFF_SRATIONAL, {600, 2});
     }},
    {"resolutions as DOUBLE and SHORT",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, TIFFTAG_XRESOLUTION, TIFF_DOUBLE,
                 {0x4072C00000000000});  // 300.0
       b.Numbers(page, TIFFTAG_YRESOLUTION, TIFF_SHORT, {300});
     }},
    {"XResolution as text",
     [](TiffBuilder& b, int page) {
       b.Bytes(page, TIFFTAG_XRESOLUTION, TIFF_ASCII, std::string("300\0", 4));
     }},
    {"Orientation of two values",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, TIFFTAG_ORIENTATION, TIFF_SHORT, {6, 6});
     }},
    {"Artist as numbers",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, TIFFTAG_ARTIST, TIFF_SHORT, {1, 2});
     }},
    {"Artist twice",
     [](TiffBuilder& b, int page) {
       b.Bytes(page, TIFFTAG_ARTIST, TIFF_ASCII, std::string("Ann\0", 4));
       b.Bytes(page, TIFFTAG_ARTIST, TIFF_ASCII, std::string("Bob\0", 4));
     }},
    {"text padded with NULs",
     [](TiffBuilder& b, int page) {
       b.Bytes(page, TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII,
               std::string("scan\0\0\0\0", 8));
     }},
    {"OldSubfileType",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, TIFFTAG_OSUBFILETYPE, TIFF_SHORT, {1});
     }},
    {"entries of no values",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, 65005, TIFF_SHORT, {});
       b.Numbers(page, 65006, TIFF_RATIONAL, {});
       b.Pointers(page, 65007, TIFF_IFD, {});
     }},
    {"private tags of every kind",
     [](TiffBuilder& b, int page) {
       b.Numbers(page, 65000, TIFF_SLONG, {0xFFFFFFF9});
       b.Numbers(page, 65001, TIFF_FLOAT, {0x3EAAAAAB});
       b.Bytes(page, 65002, TIFF_UNDEFINED, std::string("\0\1\2\3\4", 5));
     }},
};

// Each comes out as stored, in each mode and at each place of a join and a
// reversing page list, with nothing said: libtiff's warnings about entries
// it does not read as stored are no news when they are carried whole.
TEST(PageEntries, ComeOutAsStored) {
  for (const auto& [what, store] : kOddPages) {
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string in = WritePage(dir.File("in.tif"), store);
    const std::vector<Stored> expected = EntriesOf(in, 0);
    ASSERT_FALSE(expected.empty());
    for (const char* raw : {"", "/RAW "}) {
      SCOPED_TRACE(raw);
      const std::string joined = dir.File("joined.tif");
      const std::string listed = dir.File("listed.tif");
      const ProgramRun join = RunCommand(
          dir, FOLIOKNIT_PATH, std::string(raw) + in + " " + in + " " + joined);
      EXPECT_EQ(join.status, 0);
      EXPECT_EQ(join.err, "");
      const ProgramRun list =
          RunCommand(dir, FOLIOSNIP_PATH,
                     std::string(raw) + "/SR 1-1 " + in + " " + listed);
      EXPECT_EQ(list.status, 0);
      EXPECT_EQ(list.err, "");
      EXPECT_EQ(EntriesOf(joined, 0), expected);
      EXPECT_EQ(EntriesOf(joined, 1), expected);
      EXPECT_EQ(EntriesOf(listed, 0), expected);
    }
  }
}

// An entry typed as a pointer to a directory is followed, whatever its tag:
// the directory comes with the page, and the entry points at it.
TEST(PageEntries, PointerUnderANumberTagLeadsToItsDirectory) {
  TempDir dir;
  const std::string in =
      WritePage(dir.File("in.tif"), [](TiffBuilder& b, int page) {
        const int other = b.Directory();
        b.Numbers(other, TIFFTAG_SOFTWARE, TIFF_SHORT, {1});
        b.Pointers(page, TIFFTAG_XRESOLUTION, TIFF_IFD, {other});
      });
  ExpectJoinedAsStored(dir, "", in);
}

// A value that lies past the end of the file cannot be carried: it is left
// out, and told, as libtiff tells of it.
TEST(PageEntries, ValuePastTheEndOfTheFileIsLeftOutAndTold) {
  TempDir dir;
  // The fraction is the last value of the file: cut off, it is past its end.
  const std::string in =
      WritePage(dir.File("in.tif"), [](TiffBuilder& b, int page) {
        Rational(b, page, TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {1, 3});
      });
  const std::string whole = ReadWholeFile(in);
  WriteWholeFile(in, whole.substr(0, whole.size() - 4));
  for (const char* raw : {"", "/RAW "}) {
    SCOPED_TRACE(raw);
    const std::string out = dir.File("out.tif");
    const ProgramRun run = RunCommand(
        dir, FOLIOKNIT_PATH, std::string(raw) + in + " " + in + " " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The directory of page 1 of " + in +
                           " reaches past the end of the file"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(EntriesOf(out, 0),
              Without(EntriesOf(in, 0), TIFFTAG_YRESOLUTION));
  }
}

// Every kind of output takes every kind of input: the page keeps its
// entries and what it owns in classic and BigTIFF outputs of its byte
// order, from classic and BigTIFF inputs of either order. (libtiff took a
// big-endian BigTIFF file it writes for a classic one.)
TEST(PageEntries, EveryKindOfFileInEitherByteOrder) {
  const Store with_owned = [](TiffBuilder& b, int page) {
    Rational(b, page, TIFFTAG_WHITEPOINT, TIFF_RATIONAL,
             {3127, 10000, 329, 1000});
    const int exif = b.Directory();
    Rational(b, exif, 33434, TIFF_RATIONAL, {1, 60});
    const int gps = b.Directory();
    Rational(b, gps, 2, TIFF_RATIONAL, {1, 1, 2, 1, 3, 1});
    b.Pointers(page, TIFFTAG_EXIFIFD, TIFF_LONG, {exif});
    b.Pointers(page, TIFFTAG_GPSIFD, TIFF_IFD, {gps});
  };
  const Store plain = [](TiffBuilder& b, int page) {
    Rational(b, page, TIFFTAG_WHITEPOINT, TIFF_RATIONAL,
             {3127, 10000, 329, 1000});
  };
  for (const bool big_in : {false, true})
    for (const bool big_endian : {false, true})
      for (const bool owned : {false, true})
        for (const bool big_out : {false, true}) {
          SCOPED_TRACE(std::string(big_in ? "BigTIFF" : "classic") +
                       (big_endian ? " big-endian" : " little-endian") +
                       (owned ? " owning EXIF and GPS" : "") + " into " +
                       (big_out ? "BigTIFF" : "classic"));
          TempDir dir;
          const std::string in =
              WritePage(dir.File("in.tif"), owned ? with_owned : plain, big_in,
                        big_endian);
          const std::string out = dir.File("out.tif");
          const RunResult run =
              RunDriver(RunCombine, {in, in, out}, big_out ? 0 : kBigTiffFrom);
          EXPECT_EQ(run.status, 0);
          EXPECT_EQ(run.messages, std::vector<std::string>{});
          TiffPtr input = OpenForReading(in);
          TiffPtr output = OpenForReading(out);
          ASSERT_TRUE(input && output);
          EXPECT_EQ(TIFFIsBigEndian(output.get()),
                    TIFFIsBigEndian(input.get()));
          EXPECT_EQ(TIFFIsBigTIFF(output.get()) != 0, big_out);
          for (int page = 0; page < 2; ++page) {
            ASSERT_TRUE(TIFFSetDirectory(output.get(), page));
            EXPECT_EQ(ComparePages(input.get(), output.get()), "");
            std::vector<Stored> got = EntriesOf(out, page);
            std::vector<Stored> expected = EntriesOf(in, 0);
            // Block offsets are 8 bytes wide in a BigTIFF output, and a
            // pointer's type may widen with its offsets.
            for (auto* entries : {&got, &expected})
              for (Stored& entry : *entries)
                if (MovesWithTheFile(entry)) entry.type = 0;
            EXPECT_EQ(got, expected);
          }
        }
}

// Classic little-endian pages put together by hand: each page's blocks,
// then a directory of its `fields` (SHORT or LONG values), in which the
// values of an offsets tag (273 or 324) name blocks by their number, and
// become their places (no values: every block).
struct Field {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
};

struct HandPage {
  std::vector<std::string> blocks;
  std::vector<Field> fields;
};

std::string Le(uint32_t n, size_t size) {
  std::string bytes(size, '\0');
  for (size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>(n >> 8 * b);
  return bytes;
}

// Appends the page to the file; returns where its directory starts.
uint32_t AppendByHand(std::string& file, HandPage page) {
  std::vector<uint32_t> places;
  for (const std::string& block : page.blocks) {
    places.push_back(static_cast<uint32_t>(file.size()));
    file += block;
  }
  if (file.size() % 2 != 0) file += '\0';
  const auto directory = static_cast<uint32_t>(file.size());
  std::vector<Field>& fields = page.fields;
  std::sort(fields.begin(), fields.end(),
            [](const Field& a, const Field& b) { return a.tag < b.tag; });
  const uint32_t values_at = directory + 2 + 12 * fields.size() + 4;
  std::string values;
  file += Le(fields.size(), 2);
  for (Field& field : fields) {
    if (field.tag == TIFFTAG_STRIPOFFSETS || field.tag == TIFFTAG_TILEOFFSETS) {
      if (field.values.empty())
        for (uint32_t i = 0; i < places.size(); ++i) field.values.push_back(i);
      for (uint32_t& value : field.values) value = places[value];
    }
    const size_t unit = field.type == TIFF_SHORT ? 2 : 4;
    std::string value;
    for (const uint32_t n : field.values) value += Le(n, unit);
    file += Le(field.tag, 2) + Le(field.type, 2) + Le(field.values.size(), 4);
    if (value.size() <= 4) {
      value.resize(4, '\0');
      file += value;
    } else {
      file += Le(values_at + static_cast<uint32_t>(values.size()), 4);
      values += value;
    }
  }
  file += Le(0, 4) + values;
  return directory;
}

void WriteByHand(const std::string& path, const std::vector<HandPage>& pages) {
  std::string file = "II" + Le(42, 2) + Le(0, 4);
  uint32_t link = 4;
  for (const HandPage& page : pages) {
    const uint32_t directory = AppendByHand(file, page);
    file.replace(link, 4, Le(directory, 4));
    link = directory + 2 + 12 * static_cast<uint32_t>(page.fields.size());
  }
  WriteWholeFile(path, file);
}

// The bytes of every block each list of the first page names, list by
// list in the order stored.
std::vector<std::string> ListedBytes(const std::string& path) {
  TiffPtr tiff = OpenForReading(path);
  if (!tiff) return {};
  const RawFile file(tiff.get());
  const std::optional<RawDirectory> page =
      file.ReadDirectory(*file.FirstDirectory());
  if (!page) return {};
  std::vector<const RawEntry*> offsets;
  std::vector<const RawEntry*> counts;
  for (const RawEntry& entry : page->entries) {
    if (entry.tag == TIFFTAG_STRIPOFFSETS || entry.tag == TIFFTAG_TILEOFFSETS)
      offsets.push_back(&entry);
    if (entry.tag == TIFFTAG_STRIPBYTECOUNTS ||
        entry.tag == TIFFTAG_TILEBYTECOUNTS)
      counts.push_back(&entry);
  }
  std::vector<std::string> blocks;
  for (size_t list = 0; list < offsets.size() && list < counts.size(); ++list) {
    const auto at = file.ReadNumbers(*offsets[list], 64);
    const auto sizes = file.ReadNumbers(*counts[list], 64);
    if (!at || !sizes || at->size() != sizes->size()) return {};
    for (size_t i = 0; i < at->size(); ++i) {
      std::string bytes((*sizes)[i], '\0');
      if (!file.Read((*at)[i], bytes.data(), bytes.size())) return {};
      blocks.push_back(bytes);
    }
  }
  return blocks;
}

// Some writers list more blocks than the page's size holds, list tiles
// under the strip tags, or list blocks libtiff does not read the image from
// (strips beside tiles, a list stored twice): the entries come out as they
// are stored, every block with them.
TEST(PageEntries, BlockListsComeOutAsStored) {
  const std::string strip(8 * 4, '\x5a');
  const std::string tile(16 * 16, '\x3c');
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
    std::vector<Field> fields;
  };
  const std::vector<Case> cases = {
      {"two strips more than the page holds",
       {strip, strip, std::string(10, '\x11'), std::string(6, '\x22')},
       {{256, TIFF_LONG, {8}},
        {257, TIFF_LONG, {8}},
        {258, TIFF_SHORT, {8}},
        {262, TIFF_SHORT, {1}},
        {273, TIFF_LONG, {}},
        {278, TIFF_LONG, {4}},
        {279, TIFF_LONG, {32, 32, 10, 6}}}},
      {"tiles listed under the strip tags",
       {tile, tile},
       {{256, TIFF_SHORT, {32}},
        {257, TIFF_SHORT, {16}},
        {258, TIFF_SHORT, {8}},
        {262, TIFF_SHORT, {1}},
        {273, TIFF_LONG, {}},
        {279, TIFF_LONG, {256, 256}},
        {322, TIFF_SHORT, {16}},
        {323, TIFF_SHORT, {16}}}},
      {"strips listed beside the tiles it is read from",
       {tile, tile, std::string(40, '\x77')},
       {{256, TIFF_SHORT, {32}},
        {257, TIFF_SHORT, {16}},
        {258, TIFF_SHORT, {8}},
        {262, TIFF_SHORT, {1}},
        {273, TIFF_LONG, {2}},
        {279, TIFF_LONG, {40}},
        {322, TIFF_SHORT, {16}},
        {323, TIFF_SHORT, {16}},
        {324, TIFF_LONG, {0, 1}},
        {325, TIFF_LONG, {256, 256}}}},
      {"strips listed twice",
       {strip, strip, std::string(20, '\x66')},
       {{256, TIFF_LONG, {8}},
        {257, TIFF_LONG, {8}},
        {258, TIFF_SHORT, {8}},
        {262, TIFF_SHORT, {1}},
        {273, TIFF_LONG, {0, 1}},
        {273, TIFF_LONG, {2}},
        {278, TIFF_LONG, {4}},
        {279, TIFF_LONG, {32, 32}},
        {279, TIFF_LONG, {20}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WriteByHand(in, {{c.blocks, c.fields}});
    for (const char* raw : {"", "/RAW "}) {
      SCOPED_TRACE(raw);
      const std::string out = ExpectJoinedAsStored(dir, raw, in);
      EXPECT_EQ(ListedBytes(out), ListedBytes(in));
    }
  }
}

// A page whose list of offsets falls short of its image has nothing stored
// for the blocks past it (libtiff would read them from the file's start):
// they stand in blank, and that is told, as is a list of byte counts of
// another length than the image's. An entry of a type TIFF does not define
// has values no one can find; it is carried as its entry holds it, and told.
TEST(PageEntries, ListsThatCannotBeCarriedAreTold) {
  const std::string strip(32, '\x5a');
  struct Case {
    const char* what;
    HandPage page;
    std::vector<std::string> told;
  };
  const std::vector<Field> gray = {{256, TIFF_LONG, {8}},
                                   {257, TIFF_LONG, {8}},
                                   {258, TIFF_SHORT, {8}},
                                   {262, TIFF_SHORT, {1}},
                                   {278, TIFF_LONG, {4}}};
  const auto with = [&](std::vector<Field> more) {
    std::vector<Field> fields = gray;
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  const std::vector<Case> cases = {
      {"one offset for two strips",
       {{strip}, with({{273, TIFF_LONG, {0}}, {279, TIFF_LONG, {32}}})},
       {"Could not read 1 of the 2 strips of page 1 of ",
        "; they were written blank", "stores 1 byte counts for its 2 strips"}},
      {"one byte count for two strips",
       {{strip, strip}, with({{273, TIFF_LONG, {}}, {279, TIFF_LONG, {32}}})},
       {"Page 1 of ", "stores 1 byte counts for its 2 strips"}},
      {"an entry of no TIFF type",
       {{strip, strip},
        with({{273, TIFF_LONG, {}},
              {279, TIFF_LONG, {32, 32}},
              {65000, 99, {7}}})},
       {"Entry 65000 of page 1 of ", "is of type 99"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WriteByHand(in, {c.page});
    for (const char* raw : {"", "/RAW "}) {
      SCOPED_TRACE(raw);
      const ProgramRun run = RunCommand(
          dir, FOLIOSNIP_PATH,
          std::string(raw) + "/SR 1 " + in + " " + dir.File("o.tif"));
      EXPECT_EQ(run.status, 1);
      for (const std::string& text : c.told)
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
      ASSERT_EQ(CountPages(dir.File("o.tif")), 1);
      // The strip past the list is blank, not the file's first bytes.
      TiffPtr out = OpenForReading(dir.File("o.tif"));
      ASSERT_TRUE(out);
      std::vector<uint8_t> last(32);
      ASSERT_EQ(TIFFReadEncodedStrip(out.get(), 1, last.data(), 32), 32);
      if (c.page.blocks.size() == 1) {
        EXPECT_EQ(last, std::vector<uint8_t>(32, 0));
      }
    }
  }
}

// Values of every width, kept apart from their entries in a classic file,
// go into entries of a BigTIFF output of the other byte order (and back),
// turned to its order. (They once went in unturned.)
TEST(PageEntries, ValuesTurnWhereTheyMoveIntoTheirEntries) {
  const Store arrays = [](TiffBuilder& b, int page) {
    b.Numbers(page, 65100, TIFF_LONG, {70000, 3});
    b.Numbers(page, 65101, TIFF_SHORT, {1, 2, 3});
    b.Numbers(page, 65102, TIFF_SSHORT, {0xFFFE, 5, 7});
    b.Numbers(page, 65103, TIFF_DOUBLE, {0x3FF8000000000000});  // 1.5
    b.Numbers(page, 65104, TIFF_FLOAT, {0x3FC00000, 0x40200000});
    b.Numbers(page, 65105, TIFF_SLONG, {0xFFFEED90, 5});
    Rational(b, page, 65106, TIFF_RATIONAL, {1, 3});
  };
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian pages" : "little-endian pages");
    TempDir dir;
    const std::string first = WritePage(
        dir.File("first.tif"), [](TiffBuilder&, int) {}, false, !big_endian);
    const std::string in =
        WritePage(dir.File("in.tif"), arrays, false, big_endian);
    for (const bool big_out : {false, true}) {
      SCOPED_TRACE(big_out ? "into BigTIFF" : "into classic");
      const std::string out = dir.File("out.tif");
      const RunResult run =
          RunDriver(RunCombine, {first, in, out}, big_out ? 0 : kBigTiffFrom);
      EXPECT_EQ(run.status, 0);
      TiffPtr output = OpenForReading(out);
      ASSERT_TRUE(output);
      ASSERT_NE(TIFFIsBigEndian(output.get()) != 0, big_endian);
      ASSERT_EQ(TIFFIsBigTIFF(output.get()) != 0, big_out);
      std::vector<Stored> got = EntriesOf(out, 1);
      for (Stored& entry : got)
        if (MovesWithTheFile(entry)) entry.type = TIFF_LONG;
      EXPECT_EQ(got, EntriesOf(in, 0));
    }
  }
}

// A page libtiff cannot read (a bilevel palette page whose colour map has
// the wrong size) stops a join under /RAW as in the default mode: a copy
// of it would stop every libtiff reader there, and the pages after it
// with it.
TEST(PageEntries, PageLibtiffCannotReadStopsEveryMode) {
  TempDir dir;
  const std::string in = dir.File("in.tif");
  const auto palette = [](uint32_t map_size) {
    return HandPage{{std::string(8, '\x01')},
                    {{256, TIFF_LONG, {8}},
                     {257, TIFF_LONG, {8}},
                     {258, TIFF_SHORT, {1}},
                     {262, TIFF_SHORT, {PHOTOMETRIC_PALETTE}},
                     {273, TIFF_LONG, {}},
                     {279, TIFF_LONG, {8}},
                     {320, TIFF_SHORT, std::vector<uint32_t>(map_size, 0)}}};
  };
  WriteByHand(in, {palette(6), palette(4), palette(6)});
  for (const char* raw : {"", "/RAW "}) {
    SCOPED_TRACE(raw);
    const std::string out = dir.File("out.tif");
    const ProgramRun run = RunCommand(
        dir, FOLIOKNIT_PATH, std::string(raw) + in + " " + in + " " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Could not read page 2 of input file " + in),
              std::string::npos)
        << run.err;
    EXPECT_EQ(CountPages(out), 1);
  }
}

}  // namespace
