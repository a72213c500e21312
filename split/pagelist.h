#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Generous: no real document comes near it, but it keeps "1 -2147483647" from
// exhausting memory.
inline constexpr std::size_t kMaxPageListEntries = 16777216;

enum class PageListResult { kComplete, kTooLong };

struct PageListReading {
  PageListResult result;
  // How many bytes of the expression were read: where reading stopped, or
  // its size when nothing but white space was left.
  std::size_t read;
};

// Appends the pages that expression names, counted from 1, to pages.
//
// "end" stands for page_count. A number N >= 0 names page N; a negative
// number -M continues from the last page in the list to M, so "3-5" is 3,4,5.
// Reading stops at the first thing that is not a number; that is not an
// error, and `read` tells where it was. Pages are not checked against
// page_count: the caller decides what to do with 0 or pages past the end.
// kTooLong means the list was cut at kMaxPageListEntries.
PageListReading ParsePageList(std::string_view expression,
                              std::vector<int32_t>& pages, int32_t page_count);

// The pages written the way a page list would name them, runs of three or
// more neighbouring pages as ranges: "1 3-5 10 9-7". After most_runs runs
// the rest is only counted: "1 3 5 and 20 more".
std::string DescribePages(const std::vector<int32_t>& pages,
                          std::size_t most_runs);
