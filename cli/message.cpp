#include "message.h"

#include <cstdio>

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
