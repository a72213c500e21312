#include "rereadable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "reason.h"

namespace {

bool Rereadable(const struct stat& status) {
  return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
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
  if (!Rereadable(status)) {
    error = kNotRereadable;
    return UniqueFd();
  }
  // Reads of a regular file ignore the flag; a block device must wait.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  error = 0;
  return fd;
}

int RereadableError(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return errno;
  return Rereadable(status) ? 0 : kNotRereadable;
}
