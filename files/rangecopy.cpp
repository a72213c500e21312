/*
 * Copies a range of bytes between two descriptors at given offsets, with copy_file_range moving
 * offset variables of its own rather than the files' positions. When the kernel refuses the pair
 * of files, CopyByHand takes over from the first byte not yet copied and reads and writes in
 * chunks.
 */
#include "rangecopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr uint64_t kChunk = uint64_t{1} << 20;

// Copies by reading and writing, where the kernel cannot copy by itself.
int CopyByHand(int from, uint64_t from_offset, int to, uint64_t to_offset,
               uint64_t size) {
  // Sized min(size, kChunk), so a 10-byte copy allocates 10 bytes; left unfilled, as each byte is
  // read in before it is written out.
  const auto buffer = std::make_unique_for_overwrite<char[]>(
      static_cast<size_t>(std::min(size, kChunk)));
  uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<size_t>(std::min(size - done, kChunk));
    const ssize_t got =
        pread(from, buffer.get(), want, static_cast<off_t>(from_offset + done));
    // A read of 0 bytes means `from` ended before size bytes.
    if (got <= 0) return got < 0 ? errno : EIO;
    // pwrite may take fewer bytes than asked; the loop carries on from `put`.
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote =
          pwrite(to, buffer.get() + put, static_cast<size_t>(got - put),
                 static_cast<off_t>(to_offset + done) + put);
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      put += wrote;
    }
    done += static_cast<uint64_t>(got);
  }
  return 0;
}

// The reasons copy_file_range gives for a pair of files it cannot copy
// between, rather than for a failing copy.
bool KernelCannotCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == EBADF;
}

}  // namespace

int CopyRange(int from, uint64_t from_offset, int to, uint64_t to_offset,
              uint64_t size) {
  auto from_at = static_cast<off_t>(from_offset);
  auto to_at = static_cast<off_t>(to_offset);
  const auto end = static_cast<off_t>(from_offset + size);
  while (from_at < end) {
    const ssize_t copied = copy_file_range(
        from, &from_at, to, &to_at, static_cast<size_t>(end - from_at), 0);
    // copy_file_range has already moved from_at and to_at past what it copied.
    if (copied > 0) continue;
    if (copied == 0) return EIO;  // `from` ended early
    if (KernelCannotCopy(errno)) {
      // The bytes copied before the refusal: from_offset 100 and from_at 4196 give done 4096, so
      // reading and writing resume at 4196.
      const auto done = static_cast<uint64_t>(from_at) - from_offset;
      return CopyByHand(from, from_offset + done, to, to_offset + done,
                        size - done);
    }
    return errno;
  }
  return 0;
}
