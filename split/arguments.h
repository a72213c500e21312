// Reading foliosnip's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SplitArguments {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::string page_list;       // the "/SR" value; empty means chunk mode
  std::string separator;       // the "/D" value
  int32_t pages_per_file = 1;  // the "/C" value, always at least 1
  bool raw = false;            // "/RAW": copy compressed blocks unchanged
};

// Scans the arguments (the program name left out) from left to right.
// "/SR", "/D" and "/C", in any letter case, take the next argument as their
// value whatever it looks like; an option with nothing after it is a file
// name. The first two file names are the input and the output; later ones
// are ignored. A later option replaces an earlier one. "/RAW" takes no
// value and may stand anywhere, except as another option's value.
SplitArguments ScanArguments(const std::vector<std::string>& args);

// Reads a "/C" value the way "%d" would: leading blanks, one sign, then
// digits up to the first non-digit. No number gives 1, and so do 0 and
// negative values; a value past the 32-bit range gives the largest one.
int32_t PagesPerFile(std::string_view text);
