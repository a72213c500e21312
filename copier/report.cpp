#include "report.h"

#include <cstdarg>
#include <vector>

void ShowMessage(Reporter& reporter, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    reporter.Show(format);
    return;
  }
  if (static_cast<size_t>(length) < sizeof buffer) {
    va_end(again);
    reporter.Show(std::string_view(buffer, static_cast<size_t>(length)));
    return;
  }
  // A long file name made it longer than the buffer: show it whole anyway.
  std::vector<char> whole(static_cast<size_t>(length) + 1);
  std::vsnprintf(whole.data(), whole.size(), format, again);
  va_end(again);
  reporter.Show(std::string_view(whole.data(), static_cast<size_t>(length)));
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
