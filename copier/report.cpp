/*
 * Messages are formatted through FormatMessage and handed to a Reporter; progress goes straight to
 * its stream, and is dropped when that stream is null.
 */
#include "report.h"

#include <cstdarg>

#include "messagetext.h"

void ShowMessage(Reporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatMessage(format, args);
  va_end(args);
  reporter.Show(text);
}

void PrintProgress(const Report& report, const char* format, ...) {
  if (report.progress == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(report.progress, format, args);
  va_end(args);
}

std::string PageOfFile(const PageLabel& page) {
  return std::to_string(page.number) + " of " + page.file_name;
}
