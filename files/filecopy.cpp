#include "filecopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "interrupt.h"
#include "rangecopy.h"

namespace {

// Holds an exclusive flock on a file for as long as it lives. A file
// system without such locks (ENOLCK, EOPNOTSUPP) is copied into unlocked,
// as cp would copy.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

int CopyFileInto(int from, int to) {
  // Taken before the signals are held: a run waiting for another's copy
  // can still be interrupted.
  FileLock lock(to);
  struct stat status {};
  if (fstat(from, &status) != 0) return errno;
  const off_t size = status.st_size;
  if (size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
  HeldSignals held;
  const int error = CopyRange(from, 0, to, 0, static_cast<uint64_t>(size));
  if (error != 0) return error;
  return ftruncate(to, size) == 0 ? 0 : errno;
}
