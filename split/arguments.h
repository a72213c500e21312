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
  std::optional<std::string> page_list;  // the "/SR" value
  std::string separator;                 // the "/D" value
  int32_t pages_per_file = 1;            // the "/C" value, always at least 1
  // Says how the "/C" value was taken where that is not as it reads.
  std::string pages_per_file_note;
  bool raw = false;  // "/RAW": copy compressed blocks unchanged
  // File names after the output, which are neither read nor written.
  std::vector<std::string> ignored;
};

// Scans the arguments (the program name left out) from left to right.
// "/SR", "/D" and "/C", in any letter case, take the next argument as their
// value whatever it looks like; an option with nothing after it is a file
// name. The first two file names are the input and the output; later ones
// are kept in `ignored`. A later option replaces an earlier one. "/RAW" takes
// no value and may stand anywhere, except as another option's value.
SplitArguments ScanArguments(const std::vector<std::string>& args);

struct PagesPerFileValue {
  int32_t pages;
  // For the user, when the text is not taken as it reads: it holds no
  // number, one below 1, or more after the number than blanks. Empty when
  // it is taken as it reads.
  std::string note;
};

// Reads a "/C" value the way "%d" would: leading blanks, one sign, then
// digits up to the first non-digit. No number gives 1, and so do 0 and
// negative values; a value past the 32-bit range gives the largest one,
// which puts every page into one file, as the value means.
PagesPerFileValue PagesPerFile(std::string_view text);
