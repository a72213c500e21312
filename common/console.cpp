/*
 * Formats progress text by printf rules, but only when a progress stream is set.
 */
#include "console.h"

#include <cstdarg>

void PrintProgress(const Console& console, const char* format, ...) {
  if (console.progress == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(console.progress, format, args);
  va_end(args);
}
