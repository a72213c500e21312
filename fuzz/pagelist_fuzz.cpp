// libFuzzer target for the page-list parser.
//
// Input layout: the first four bytes are the page count, written as four
// decimal digits so that seeds stay readable ("0010 1 3-5 end"); the rest is
// the expression. A non-digit byte counts as its value modulo 10.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pagelist.h"

namespace {

constexpr std::size_t kPageCountBytes = 4;

int32_t ReadPageCount(const uint8_t* data) {
  int32_t page_count = 0;
  for (std::size_t i = 0; i < kPageCountBytes; ++i) {
    const uint8_t byte = data[i];
    const bool is_digit = byte >= '0' && byte <= '9';
    page_count = page_count * 10 + (is_digit ? byte - '0' : byte % 10);
  }
  return page_count < 1 ? 1 : page_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kPageCountBytes) {
    return 0;
  }
  const int32_t page_count = ReadPageCount(data);
  // A view straight into the fuzzer's buffer: no terminating NUL, so any read
  // past the end is caught by AddressSanitizer.
  const std::string_view expression(
      reinterpret_cast<const char*>(data + kPageCountBytes),
      size - kPageCountBytes);

  std::vector<int32_t> pages;
  const PageListReading reading = ParsePageList(expression, pages, page_count);
  const PageListResult result = reading.result;

  if (reading.read > expression.size()) {
    __builtin_trap();
  }

  if (pages.size() > kMaxPageListEntries) {
    __builtin_trap();
  }
  // Starting from an empty list, a cut can only happen at the bound itself.
  if (result == PageListResult::kTooLong &&
      pages.size() != kMaxPageListEntries) {
    __builtin_trap();
  }
  for (const int32_t page : pages) {
    if (page < 0) {
      __builtin_trap();
    }
  }
  if (result == PageListResult::kComplete) {
    // The part read names the same pages on its own, and the rest none.
    std::vector<int32_t> again;
    const PageListReading head =
        ParsePageList(expression.substr(0, reading.read), again, page_count);
    if (again != pages || head.read != reading.read) {
      __builtin_trap();
    }
    std::vector<int32_t> rest;
    ParsePageList(expression.substr(reading.read), rest, page_count);
    if (!rest.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
