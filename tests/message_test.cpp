// Messages: whole up to the classic length, long names cut in their middle;
// what a file given as a TIFF file is instead.
#include <gtest/gtest.h>

#include <string>

#include "filekind.h"
#include "fixtures.h"
#include "messagetext.h"

namespace {

std::string Shown(const std::string& name) {
  RecordingReporter reporter;
  ShowMessage(reporter, "Could not read input file %s (page %llu, %d, %zu)",
              name.c_str(), 12345678901ULL, -7, size_t{42});
  EXPECT_EQ(reporter.messages.size(), 1u);
  return reporter.messages.empty() ? "" : reporter.messages[0];
}

TEST(ShowMessage, KeepsMessagesUpToTheClassicLengthWhole) {
  // 1023 characters in all, the name longer than kLongestShownName.
  const std::string name(1020, 'n');
  RecordingReporter reporter;
  ShowMessage(reporter, "%s %d.", name.c_str(), 7);
  EXPECT_EQ(reporter.messages, std::vector<std::string>{name + " 7."});
}

TEST(ShowMessage, CutsALongNameInItsMiddle) {
  const std::string name =
      std::string(600, 'a') + std::string(100000, 'm') + std::string(600, 'z');
  EXPECT_EQ(Shown(name), "Could not read input file " + std::string(500, 'a') +
                             "\xE2\x80\xA6" + std::string(500, 'z') +
                             " (page 12345678901, -7, 42)");
}

// Cutting inside a character would leave bytes no terminal can show.
TEST(ShowMessage, NeverSplitsAUtf8Character) {
  std::string name;
  while (name.size() < 3000) name += "\xC3\xA9";  // é, two bytes each
  const std::string cut = ShortenedName(name);
  const std::string ellipsis = "\xE2\x80\xA6";
  const size_t at = cut.find(ellipsis);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 2, 0u);
  EXPECT_EQ((cut.size() - at - ellipsis.size()) % 2, 0u);
  EXPECT_LE(cut.size(), kLongestShownName + ellipsis.size());
}

// A file's kind is told only where it is sure: whatever may start a TIFF
// file, or is not known, is left to libtiff.
TEST(KindOfNonTiff, TellsKnownKindsAndLeavesTheRestToLibtiff) {
  const std::string bmp_header =
      std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14) +
      std::string("\x28\0\0\0", 4);
  struct Case {
    std::string start;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"", "empty"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG image"},
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "a JPEG image"},
      {"%PDF-1.7\n%\xE2\xE3", "a PDF document"},
      {std::string("GIF89a\x10\0", 8), "a GIF image"},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP image"},
      {bmp_header, "a BMP image"},
      {std::string("PK\x03\x04\x14\0", 6), "a ZIP archive"},
      {std::string("\x1F\x8B\x08\0", 4), "a gzip-compressed file"},
      {std::string("\xFF\xFEp\0a\0", 6), "a UTF-16 text file"},
      {"pages/page_1.tif\r\npages/page_2.tif\r\n", "a text file"},
      {"caf\xC3\xA9.tif\n", "a text file"},
      // TIFF, BigTIFF and MDI marks, even where libtiff will refuse them
      {std::string("II*\0\x08\0\0\0", 8), ""},
      {std::string("MM\0*\0\0\0\x08", 8), ""},
      {std::string("II+\0\x08\0\0\0", 8), ""},
      {"MM", ""},
      {std::string("EP*\0", 4), ""},
      // nothing known: no guess
      {std::string("\x01\x02\x03\0", 4), ""},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), ""},
      {"BMW 320i\x01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start));
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.start.data());
    EXPECT_EQ(KindOfNonTiff(std::span(bytes, c.start.size())), c.kind);
  }
}

}  // namespace
