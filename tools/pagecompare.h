#pragma once

#include <tiffio.h>

#include <string>

// Compares the current page of `expected` (an input page) with the current
// page of `actual` (the page our programs wrote for it).
// Returns an empty string when they are the same, otherwise a one-line
// description of the first difference. When the input page itself cannot be
// decoded and nothing else differs, the text starts with "unreadable input:"
// so that callers can tell a damaged source apart from a faulty copy.
std::string ComparePages(TIFF* expected, TIFF* actual);
