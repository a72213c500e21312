/*
 * Parses foliosnip's command line in one left-to-right pass. ScanArguments gives each value option
 * the argument after it and passes the "/C" text to PagesPerFile. PagesPerFile reads that number
 * by hand, using the C locale's blanks and clamping at the 32-bit limit, and returns a note
 * whenever it takes the value differently from how it reads.
 */
#include "arguments.h"

#include <strings.h>

#include <limits>

namespace {

// Kept as int64_t so that the running magnitude can pass the 32-bit limit by one more digit
// without overflowing.
constexpr int64_t kMostPages = std::numeric_limits<int32_t>::max();

// The C locale's blanks, so that no locale setting can change the reading.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsOption(const std::string& arg, const char* name) {
  return strcasecmp(arg.c_str(), name) == 0;
}

}  // namespace

PagesPerFileValue PagesPerFile(std::string_view text) {
  // Built once up front, because every note returned below begins with it.
  const std::string quoted = "/C value \"" + std::string(text) + "\"";
  size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // Reached by "", blanks only, a lone "+" or "-", or text like "x5"; all of these give 1.
  if (pos == text.size() || !IsDigit(text[pos]))
    return {1, quoted + " is not a number; 1 is used"};
  int64_t magnitude = 0;
  // Once magnitude passes kMostPages it stops growing, so it stays below kMostPages * 10 + 10. For
  // example, "99999999999" stops at 21474836479 and is then clamped to 2147483647.
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    // Stops growing once past the range, so a long run of digits cannot
    // overflow.
    if (magnitude <= kMostPages) magnitude = magnitude * 10 + (text[pos] - '0');
  }
  // "-0" and "-7" both land here, as does "0".
  if (negative || magnitude == 0) return {1, quoted + " is below 1; 1 is used"};
  const auto pages =
      static_cast<int32_t>(magnitude > kMostPages ? kMostPages : magnitude);
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  // Text left after the digits and blanks, as in "3x", still gives 3, but with a note.
  if (pos < text.size())
    return {pages, quoted + " is read as " + std::to_string(pages)};
  return {pages, ""};
}

SplitArguments ScanArguments(const std::vector<std::string>& args) {
  SplitArguments result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Without a following argument, "/SR", "/D" or "/C" falls through to the file-name branches.
    const bool has_value = i + 1 < args.size();
    if (has_value && IsOption(arg, "/SR")) {
      result.page_list = args[++i];
    } else if (has_value && IsOption(arg, "/D")) {
      result.separator = args[++i];
    } else if (has_value && IsOption(arg, "/C")) {
      const PagesPerFileValue value = PagesPerFile(args[++i]);
      result.pages_per_file = value.pages;
      result.pages_per_file_note = value.note;
    } else if (IsOption(arg, "/RAW")) {
      result.raw = true;
    } else if (!result.input) {
      result.input = arg;
    } else if (!result.output) {
      result.output = arg;
    } else {
      result.ignored.push_back(arg);
    }
  }
  return result;
}
