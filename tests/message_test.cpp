// Messages: whole up to the classic length, long names cut in their middle.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
