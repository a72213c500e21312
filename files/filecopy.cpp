#include "filecopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "interrupt.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;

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

// Copies by reading and writing, where the kernel cannot copy by itself.
int CopyByHand(int from, int to, off_t from_offset, off_t size) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  off_t done = from_offset;
  while (done < size) {
    const size_t want = static_cast<size_t>(
        std::min<off_t>(size - done, static_cast<off_t>(kChunk)));
    const ssize_t got = pread(from, buffer.get(), want, done);
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = pwrite(to, buffer.get() + put,
                                   static_cast<size_t>(got - put), done + put);
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      put += wrote;
    }
    done += got;
  }
  return 0;
}

int CopyContent(int from, int to, off_t size) {
  off_t from_offset = 0;
  off_t to_offset = 0;
  while (from_offset < size) {
    const ssize_t copied =
        copy_file_range(from, &from_offset, to, &to_offset,
                        static_cast<size_t>(size - from_offset), 0);
    if (copied > 0) continue;
    if (copied == 0) return EIO;  // `from` ended early
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
        errno == EOPNOTSUPP || errno == EBADF)
      return CopyByHand(from, to, from_offset, size);
    return errno;
  }
  return 0;
}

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
  const int error = CopyContent(from, to, size);
  if (error != 0) return error;
  return ftruncate(to, size) == 0 ? 0 : errno;
}
