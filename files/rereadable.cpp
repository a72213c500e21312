#include "rereadable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "reason.h"

namespace {

// 0 for a file that may be opened, else the reason it may not.
int RefusalOf(const struct stat& status) {
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return 0;
  return S_ISDIR(status.st_mode) ? EISDIR : kNotRereadable;
}

}  // namespace

UniqueFd OpenRereadable(const std::string& name, int& error) {
  UniqueFd fd(
      ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return fd;
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    error = errno;
    return UniqueFd();
  }
  error = RefusalOf(status);
  if (error != 0) return UniqueFd();
  // Reads of a regular file ignore the flag; a block device must wait.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int RereadableError(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return errno;
  return RefusalOf(status);
}
