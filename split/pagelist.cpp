#include "pagelist.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr int64_t kLargestMagnitude = std::numeric_limits<int32_t>::max();

// Builds the result in one pass so that a text made of nothing but "end" stays
// linear; "end" is replaced wherever it occurs, even inside a word.
std::string SubstituteEnd(std::string_view text, int32_t page_count) {
  char buffer[16];
  const char* last =
      std::to_chars(buffer, buffer + sizeof buffer, page_count).ptr;
  const std::string_view count(buffer, static_cast<std::size_t>(last - buffer));
  constexpr std::string_view kEnd = "end";

  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = text.find(kEnd); hit != std::string_view::npos;
       hit = text.find(kEnd, pos)) {
    result.append(text.substr(pos, hit - pos));
    result.append(count);
    pos = hit + kEnd.size();
  }
  result.append(text.substr(pos));
  return result;
}

// The C locale's white space, spelled out so that no locale can widen it.
bool IsSpace(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one signed decimal number starting at pos and leaves pos just after its
// last digit. Returns nothing where reading ends: no digits, or a value that
// does not fit. -2147483648 counts as not fitting, since as a range its end
// would have no positive counterpart.
std::optional<int32_t> ReadNumber(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t first_digit = pos;
  int64_t magnitude = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    // Once too large it stays too large; stop growing so it cannot overflow.
    if (magnitude <= kLargestMagnitude) {
      magnitude = magnitude * 10 + (text[pos] - '0');
    }
  }
  if (pos == first_digit || magnitude > kLargestMagnitude) {
    return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

PageListResult AppendPage(std::vector<int32_t>& pages, int32_t page) {
  if (pages.size() >= kMaxPageListEntries) {
    return PageListResult::kTooLong;
  }
  pages.push_back(page);
  return PageListResult::kComplete;
}

// Appends the pages after from up to and including to, in either direction.
// The size is known before growing, so a huge range is cut at the bound
// instead of being walked to the end.
PageListResult AppendRange(std::vector<int32_t>& pages, int32_t from,
                           int32_t to) {
  const int64_t step = to > from ? 1 : -1;
  const int64_t count = (int64_t{to} - from) * step;
  const int64_t room = static_cast<int64_t>(
      kMaxPageListEntries - std::min(pages.size(), kMaxPageListEntries));
  const int64_t taken = std::min(count, room);
  const std::size_t start = pages.size();
  pages.resize(start + static_cast<std::size_t>(taken));
  int64_t page = from;
  for (std::size_t i = start; i < pages.size(); ++i) {
    page += step;
    pages[i] = static_cast<int32_t>(page);
  }
  return taken < count ? PageListResult::kTooLong : PageListResult::kComplete;
}

PageListResult ApplyNumber(std::vector<int32_t>& pages, int32_t number) {
  if (number >= 0) {
    return AppendPage(pages, number);
  }
  // A range with nothing before it ("-5") reads as running from the first page.
  if (pages.empty()) {
    pages.push_back(1);
  }
  return AppendRange(pages, pages.back(), -number);
}

}  // namespace

PageListResult ParsePageList(std::string_view expression,
                             std::vector<int32_t>& pages, int32_t page_count) {
  const std::string text = SubstituteEnd(expression, page_count);
  std::size_t pos = 0;
  while (const std::optional<int32_t> number = ReadNumber(text, pos)) {
    if (ApplyNumber(pages, *number) == PageListResult::kTooLong) {
      return PageListResult::kTooLong;
    }
  }
  return PageListResult::kComplete;
}
