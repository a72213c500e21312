/*
 * Puts the program's caption on messages for standard error, and builds notices for a file name
 * that looks like an option and for a damaged input.
 */
#include "message.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "statusline.h"

// The caption means block is never empty before back() is read; text already ending in a line feed
// gets no second one.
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

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Two characters at least: a dash, then an ASCII letter or a second dash, so "-" alone is not
// matched.
bool LooksLikeOption(const std::string& name) {
  return name.size() >= 2 && name[0] == '-' &&
         (IsLetter(name[1]) || name[1] == '-');
}

}  // namespace

void TellOptionLookAlike(Reporter& reporter, const std::string& name,
                         const char* options) {
  struct stat status {};
  // Silent when a file of that name exists or stat failed for a reason other than ENOENT.
  if (!LooksLikeOption(name) || stat(name.c_str(), &status) == 0 ||
      errno != ENOENT)
    return;
  ShowMessage(reporter,
              "\"%s\" was taken as a file name: options are written %s, and "
              "help is --help",
              name.c_str(), options);
}

void TellDamaged(Reporter& reporter, const std::string& name,
                 const std::string& first_error_in) {
  if (first_error_in.empty()) {
    ShowMessage(reporter, "Input file %s is damaged: see the errors above",
                name.c_str());
  } else {
    ShowMessage(reporter,
                "Input file %s is damaged, first in %s: see the errors above",
                name.c_str(), first_error_in.c_str());
  }
}
