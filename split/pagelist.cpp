#include "pagelist.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr int64_t kLargestMagnitude = std::numeric_limits<int32_t>::max();

constexpr std::string_view kEnd = "end";

// The decimal digits that stand for "end".
std::string EndDigits(int32_t page_count) {
  char buffer[16];
  const char* last =
      std::to_chars(buffer, buffer + sizeof buffer, page_count).ptr;
  return std::string(buffer, static_cast<std::size_t>(last - buffer));
}

// Builds the result in one pass so that a text made of nothing but "end" stays
// linear; "end" is replaced wherever it occurs, even inside a word.
std::string SubstituteEnd(std::string_view text, std::string_view digits) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = text.find(kEnd); hit != std::string_view::npos;
       hit = text.find(kEnd, pos)) {
    result.append(text.substr(pos, hit - pos));
    result.append(digits);
    pos = hit + kEnd.size();
  }
  result.append(text.substr(pos));
  return result;
}

// Where an offset into the substituted text lies in the text as written. An
// offset inside the digits of an "end" maps to the start of that "end".
std::size_t OriginalOffset(std::string_view text, std::string_view digits,
                           std::size_t offset) {
  std::size_t original = 0;
  std::size_t substituted = 0;
  for (std::size_t hit = text.find(kEnd); hit != std::string_view::npos;
       hit = text.find(kEnd, original)) {
    const std::size_t plain = hit - original;
    if (offset <= substituted + plain) break;
    substituted += plain;
    original = hit;
    if (offset < substituted + digits.size()) return original;
    substituted += digits.size();
    original += kEnd.size();
  }
  return original + (offset - substituted);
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

void SkipSpace(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) {
    ++pos;
  }
}

// Reads one signed decimal number starting at pos and leaves pos just after its
// last digit. Returns nothing where reading ends: no digits, or a value that
// does not fit. -2147483648 counts as not fitting, since as a range its end
// would have no positive counterpart.
std::optional<int32_t> ReadNumber(std::string_view text, std::size_t& pos) {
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

// The length of the run that starts at pages[first]: pages that each differ
// from the one before by the same step, +1 or -1.
std::size_t RunLength(const std::vector<int32_t>& pages, std::size_t first) {
  if (first + 1 >= pages.size()) return pages.size() - first;
  const int64_t step = int64_t{pages[first + 1]} - pages[first];
  if (step != 1 && step != -1) return 1;
  std::size_t next = first + 2;
  while (next < pages.size() && pages[next] - int64_t{pages[next - 1]} == step)
    ++next;
  return next - first;
}

}  // namespace

PageListReading ParsePageList(std::string_view expression,
                              std::vector<int32_t>& pages, int32_t page_count) {
  const std::string digits = EndDigits(page_count);
  const std::string text = SubstituteEnd(expression, digits);
  std::size_t pos = 0;
  for (;;) {
    SkipSpace(text, pos);
    const std::size_t start = pos;
    const std::optional<int32_t> number = ReadNumber(text, pos);
    if (!number) {
      return {PageListResult::kComplete,
              OriginalOffset(expression, digits, start)};
    }
    if (ApplyNumber(pages, *number) == PageListResult::kTooLong) {
      return {PageListResult::kTooLong,
              OriginalOffset(expression, digits, pos)};
    }
  }
}

std::string DescribePages(const std::vector<int32_t>& pages,
                          std::size_t most_runs) {
  std::string text;
  std::size_t first = 0;
  for (std::size_t runs = 0; first < pages.size() && runs < most_runs; ++runs) {
    if (!text.empty()) text += ' ';
    const std::size_t length = RunLength(pages, first);
    text += std::to_string(pages[first]);
    // A run of two reads more plainly as two pages than as a range.
    if (length >= 3) {
      text += '-';
      text += std::to_string(pages[first + length - 1]);
      first += length;
    } else {
      ++first;
    }
  }
  if (first < pages.size())
    text += " and " + std::to_string(pages.size() - first) + " more";
  return text;
}
