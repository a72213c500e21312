#include "message.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "statusline.h"

std::string CaptionedMessage(std::string_view text) {
  std::string block = "Folioknit: ";
  block += text;
  if (block.back() != '\n') block += '\n';
  return block;
}

void StderrReporter::Show(std::string_view text) {
  if (status_ != nullptr) status_->Clear();
  // One write, so that the message is not interleaved with other output.
  const std::string block = CaptionedMessage(text);
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
}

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
