#include "progressstream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = size_t{256} << 10;

}  // namespace

ProgressStream::ProgressStream() {
  if (isatty(STDOUT_FILENO)) return;
  file_ = stdout;
  // A pipe or a socket may have a reader that follows the lines as they
  // come: it gets them in standard output's usual pieces.
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const int copy = dup(STDOUT_FILENO);
  if (copy < 0) return;  // standard output as it is, or closed
  std::FILE* own = fdopen(copy, "w");
  if (own == nullptr) {
    ::close(copy);
    return;
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(own, buffer_.get(), _IOFBF, kBufferSize);
  file_ = own;
  own_ = true;
}

bool ProgressStream::Close() {
  if (file_ == nullptr) return true;
  bool written = false;
  if (own_) {
    written = !std::ferror(file_);
    written = std::fclose(file_) == 0 && written;
  } else {
    written = std::fflush(file_) == 0 && !std::ferror(file_);
  }
  file_ = nullptr;
  return written;
}
