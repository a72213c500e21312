// How the copier tells what it did: messages for the user and progress
// lines. It knows nothing of where they end up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Receives each finished message text. The programs show it on standard
// error; tests record it to look at it.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Show(std::string_view text) = 0;
};

// Formats by printf rules and hands the text to reporter: see
// FormatMessage for how a text longer than 1023 characters is shown.
void ShowMessage(Reporter& reporter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Messages go to the user; progress lines to a stream, or nowhere when
// progress is null (a terminal, where they would flood the screen).
struct Report {
  Reporter& messages;
  std::FILE* progress;
};

// Prints a progress line or prefix, by printf rules, if progress is kept.
void PrintProgress(const Report& report, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Names the page being copied in messages: its input file, and its number
// in that file counted from 1.
struct PageLabel {
  const std::string& file_name;
  uint64_t number;
};

// "3 of scan.tif": how a message names a page after the word "page".
std::string PageOfFile(const PageLabel& page);
