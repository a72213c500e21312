/*
 * Checks how ParsePageList turns a page-list expression into page numbers appended to a vector,
 * and how DescribePages turns such a vector back into text. Each parse returns a PageListReading.
 * Its result is kComplete when reading ended, even if it ended early at text it could not read,
 * and kTooLong when the vector would pass kMaxPageListEntries. Its read field counts the bytes of
 * the written text that were consumed. "end" becomes the page count's digits before numbers are
 * read, so it can merge with neighbouring digits.
 */
#include "pagelist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Parses into a fresh vector and fails the test unless the result is kComplete; the pages are
// returned either way.
std::vector<int32_t> Pages(std::string_view expression, int32_t page_count) {
  std::vector<int32_t> pages;
  EXPECT_EQ(ParsePageList(expression, pages, page_count).result,
            PageListResult::kComplete);
  return pages;
}

// first, first+1 ... last or first, first-1 ... last.
std::vector<int32_t> Span(int32_t first, int32_t last) {
  std::vector<int32_t> pages;
  // The step's sign picks the direction, so Span(10, 1) counts down 10, 9, ... 1.
  const int32_t step = last >= first ? 1 : -1;
  // The loop stops before last and pushes it afterwards, so first == last yields just {last}, as
  // Span(3, 3) gives {3}.
  for (int32_t page = first; page != last; page += step) {
    pages.push_back(page);
  }
  pages.push_back(last);
  return pages;
}

struct Case {
  std::string expression;
  int32_t page_count;
  std::vector<int32_t> expected;
};

TEST(ParsePageList, ReadsExpressions) {
  // A range leaves out its start, which the page before it already wrote, so "1 -5" gives 1 to 5,
  // and "2147483647 -2147483647" adds nothing after the first page.
  const std::vector<Case> cases = {
      // Lists and ranges.
      {"1 3-5 end", 10, {1, 3, 4, 5, 10}},
      {"end-8", 10, {10, 9, 8}},
      {"end-1", 10, Span(10, 1)},
      {"1-end", 10, Span(1, 10)},
      {"9-7 end", 12, {9, 8, 7, 12}},
      {"2 2", 10, {2, 2}},
      {"7-3-5", 10, {7, 6, 5, 4, 3, 4, 5}},
      {"4 -2 -6", 10, {4, 3, 2, 3, 4, 5, 6}},
      {"1 -5", 10, Span(1, 5)},
      {"3-3", 10, {3}},
      {"0-3", 10, {0, 1, 2, 3}},
      {"5-0", 10, {5, 0}},
      {"-0 -3", 10, {0, 1, 2, 3}},
      {"+5", 10, {5}},
      {"3+5", 10, {3, 5}},
      // Ranges with nothing before them start at page 1.
      {"-5", 10, Span(1, 5)},
      {"-3 4", 10, {1, 2, 3, 4}},
      {"-1", 10, {1}},
      // Pages are taken as written, even past the end.
      {"12", 10, {12}},
      {"2147483647", 10, {2147483647}},
      {"2147483646 -2147483647", 10, {2147483646, 2147483647}},
      {"2147483647 -2147483647", 10, {2147483647}},
      // Reading ends quietly at the first thing that is not a number.
      {"3 - 5", 10, {3}},
      {"--5", 10, {}},
      {"+-5", 10, {}},
      {"1,2", 10, {1}},
      {"1 2 x 3", 10, {1, 2}},
      {"2.5", 10, {2}},
      {"0x10", 10, {0}},
      {"1\xA0"
       "2",
       10,
       {1}},
      {std::string("1\0 2", 4), 10, {1}},
      {"", 10, {}},
      {"   ", 10, {}},
      // Out of range ends reading too, including -2147483648.
      {"4 2147483648 5", 10, {4}},
      {"5 -2147483648 7", 10, {5}},
      {"-2147483648", 10, {}},
      {"99999999999999999999 1", 10, {}},
      {"1 -99999999999999999999", 10, {1}},
      {std::string(50, '0') + "5", 10, {5}},
      // Base 10 only, leading zeros ignored.
      {"007", 10, {7}},
      {"010", 10, {10}},
      // White space is exactly the six C locale characters.
      {"1\t2\n3", 10, {1, 2, 3}},
      {"1\v2\f3\r4 5", 10, {1, 2, 3, 4, 5}},
      // "end" is replaced byte for byte, wherever it occurs.
      {"End", 10, {}},
      {"1 END", 10, {1}},
      {"1end", 10, {110}},
      {"end5", 10, {105}},
      {"endend", 7, {77}},
      {"legend 4", 10, {}},
      {"end", 2147483647, {2147483647}},
      {"endendend", 2147483647, {}},
  };
  for (const Case& c : cases) {
    // Names the expression and page count in any failure, since one test walks every case.
    SCOPED_TRACE("expression \"" + c.expression + "\", " +
                 std::to_string(c.page_count) + " pages");
    EXPECT_EQ(Pages(c.expression, c.page_count), c.expected);
  }
}

// Where reading stopped, counted in the text as written: "end" stands for
// three bytes however many digits it becomes.
TEST(ParsePageList, TellsWhereReadingStopped) {
  struct Stop {
    std::string expression;
    int32_t page_count;
    std::string rest;  // the text from where reading stopped
  };
  const std::vector<Stop> cases = {
      {"1 2 3", 10, ""},
      {"1 2 3  \t", 10, ""},
      {"", 10, ""},
      {"1,2", 10, ",2"},
      {"1;2", 10, ";2"},
      {"3 - 5", 10, "- 5"},
      {"3-", 10, "-"},
      {"1 2  x 3", 10, "x 3"},
      {"x", 10, "x"},
      {"End", 10, "End"},
      {"99999999999", 10, "99999999999"},
      {"4 2147483648 5", 10, "2147483648 5"},
      {"end end,end", 12345, ",end"},
      {"1end end2 legend", 123, "legend"},
      {"end endendend 7", 2147483647, "endendend 7"},
      {"endend x", 1, "x"},
  };
  for (const Stop& c : cases) {
    SCOPED_TRACE("expression \"" + c.expression + "\", " +
                 std::to_string(c.page_count) + " pages");
    std::vector<int32_t> pages;
    const PageListReading reading =
        ParsePageList(c.expression, pages, c.page_count);
    // Stopping at unreadable text is not an error: the result stays kComplete and only read shows
    // where reading ended.
    EXPECT_EQ(reading.result, PageListResult::kComplete);
    // Checked first because substr throws std::out_of_range when its start passes the text's size,
    // which would abort the run instead of failing this case.
    ASSERT_LE(reading.read, c.expression.size());
    EXPECT_EQ(c.expression.substr(reading.read), c.rest);
  }
}

// Three or more pages stepping by one fold into "first-last", taken greedily from the left, so
// {7,6,5,4,3,4,5} gives "7-3 4 5". Shorter runs are written page by page. Past most_runs, the
// pages left are counted, so "and 5 more" counts 9 8 7 6 5.
TEST(DescribePages, NamesPagesTheWayAPageListWould) {
  struct Case {
    std::vector<int32_t> pages;
    std::size_t most_runs;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, 10, ""},
      {{1}, 10, "1"},
      {{1, 2}, 10, "1 2"},
      {{1, 2, 3}, 10, "1-3"},
      {{1, 3, 4, 5, 10}, 10, "1 3-5 10"},
      {{9, 8, 7, 12}, 10, "9-7 12"},
      {{7, 6, 5, 4, 3, 4, 5}, 10, "7-3 4 5"},
      {{2, 2, 2}, 10, "2 2 2"},
      {{0, 1, 2, 2147483647}, 10, "0-2 2147483647"},
      {{1, 3, 5, 7, 9}, 3, "1 3 5 and 2 more"},
      {{1, 2, 3, 4, 9, 8, 7, 6, 5}, 1, "1-4 and 5 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribePages(c.pages, c.most_runs), c.text);
  }
}

TEST(ParsePageList, AppendsToWhatIsAlreadyThere) {
  std::vector<int32_t> pages = {8};
  // With 8 already present, "-6" runs from that 8, so a leading range starts from the vector's
  // last page rather than from page 1.
  EXPECT_EQ(ParsePageList("-6 2", pages, 10).result, PageListResult::kComplete);
  EXPECT_EQ(pages, (std::vector<int32_t>{8, 7, 6, 2}));
}

TEST(ParsePageList, ReadsLongTextFullOfEnd) {
  std::string expression;
  for (int i = 0; i < 200000; ++i) {
    expression += "end ";
  }
  // 800,000 bytes in which each "end" becomes "10".
  EXPECT_EQ(Pages(expression, 10), std::vector<int32_t>(200000, 10));
}

TEST(ParsePageListBound, HugeRangeIsCutAtTheBound) {
  for (const char* expression :
       {"1 -2147483647", "-2147483647", "2147483647-1"}) {
    SCOPED_TRACE(expression);
    std::vector<int32_t> pages;
    EXPECT_EQ(ParsePageList(expression, pages, 10).result,
              PageListResult::kTooLong);
    // The vector is filled right up to the bound, not left short of it.
    EXPECT_EQ(pages.size(), kMaxPageListEntries);
  }
}

TEST(ParsePageListBound, ReachingTheBoundExactlyIsComplete) {
  std::vector<int32_t> pages;
  // 1 to 16777216 is exactly kMaxPageListEntries pages, so reaching the bound itself is allowed.
  EXPECT_EQ(ParsePageList("1-16777216", pages, 10).result,
            PageListResult::kComplete);
  ASSERT_EQ(pages.size(), kMaxPageListEntries);
  EXPECT_EQ(pages.back(), 16777216);

  // This range starts after the last page, 16777216, and ends there too, so it adds nothing and
  // stays complete.
  EXPECT_EQ(ParsePageList("-16777216", pages, 10).result,
            PageListResult::kComplete);
  EXPECT_EQ(pages.size(), kMaxPageListEntries);

  // Even one more page would pass the bound: the result is kTooLong and the vector stays as it
  // was.
  EXPECT_EQ(ParsePageList("5", pages, 10).result, PageListResult::kTooLong);
  EXPECT_EQ(pages.size(), kMaxPageListEntries);
  EXPECT_EQ(pages.back(), 16777216);
}

TEST(ParsePageListBound, OneRangeOverTheBoundKeepsItsStart) {
  std::vector<int32_t> pages;
  EXPECT_EQ(ParsePageList("3 1-16777217", pages, 10).result,
            PageListResult::kTooLong);
  ASSERT_EQ(pages.size(), kMaxPageListEntries);
  EXPECT_EQ(pages[0], 3);
  EXPECT_EQ(pages[1], 1);
  // Page 3 plus 1 to 16777215 fill the bound's 16777216 entries, so the range's last page,
  // 16777217, and the one before it are cut.
  EXPECT_EQ(pages.back(), 16777215);
}

}  // namespace
