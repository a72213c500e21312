#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Generous: no real document comes near it, but it keeps "1 -2147483647" from
// exhausting memory.
inline constexpr std::size_t kMaxPageListEntries = 16777216;

enum class PageListResult { kComplete, kTooLong };

// Appends the pages that expression names, counted from 1, to pages.
//
// "end" stands for page_count. A number N >= 0 names page N; a negative
// number -M continues from the last page in the list to M, so "3-5" is 3,4,5.
// Reading stops quietly at the first thing that is not a number; that is not
// an error. Pages are not checked against page_count: the caller decides what
// to do with 0 or pages past the end. kTooLong means the list was cut at
// kMaxPageListEntries.
PageListResult ParsePageList(std::string_view expression,
                             std::vector<int32_t>& pages, int32_t page_count);
