/*
 * Gathers libtiff's writes into a 256 KiB buffer that holds the file from disk_end_ on, and moves
 * it to disk with positioned writes at disk_end_ whenever it would overflow. Writes that reach
 * back before the buffer, or too large to fit, go to disk directly, after a flush when they reach
 * past disk_end_. Reads join the disk part and the buffer. The first failure is kept in failed_,
 * and every later write is refused. Finish flushes and closes; CopyIn and AppendFrom append input
 * bytes after a flush or into the buffer's tail.
 */
#include "bufferedoutput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clientfile.h"
#include "rangecopy.h"

namespace {

constexpr uint64_t kBufferSize = 256 * 1024;

BufferedOutput* Self(thandle_t self) {
  return static_cast<BufferedOutput*>(self);
}

}  // namespace

BufferedOutput::BufferedOutput(int fd)
    : fd_(fd),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

BufferedOutput::~BufferedOutput() {
  if (fd_ >= 0) ::close(fd_);
}

// Notes the first failure; a write that wrote nothing and gave no reason
// met the end of the space it may use.
bool BufferedOutput::Fail(int error, std::optional<uint64_t> at) {
  // Only the first failure's reason and place are kept; later ones just keep failed_ set.
  if (!failed_) {
    error_ = error != 0 ? error : ENOSPC;
    failed_at_ = at;
  }
  failed_ = true;
  return false;
}

bool BufferedOutput::WriteToDisk(const uint8_t* data, uint64_t size,
                                 uint64_t at) {
  while (size > 0) {
    const ssize_t wrote = pwrite(fd_, data, size, static_cast<off_t>(at));
    // A pwrite returning 0 passes no errno, so Fail records ENOSPC.
    if (wrote <= 0) return Fail(wrote < 0 ? errno : 0, at);
    data += wrote;
    at += static_cast<uint64_t>(wrote);
    size -= static_cast<uint64_t>(wrote);
  }
  return true;
}

bool BufferedOutput::Flush() {
  if (buffer_length_ == 0) return !failed_;
  const bool wrote = WriteToDisk(buffer_.get(), buffer_length_, disk_end_);
  // disk_end_ advances even when the write failed: failed_ then refuses all later writes.
  disk_end_ += buffer_length_;
  buffer_length_ = 0;
  return wrote;
}

tmsize_t BufferedOutput::WriteAt(const uint8_t* data, uint64_t size) {
  const uint64_t at = position_;
  if (failed_) return -1;
  // E.g. disk_end_ 1000, buffer_length_ 50, at 1060, size 40: offset 60, bytes 50..59 are zeroed,
  // and buffer_length_ becomes 100.
  if (at >= disk_end_ && at + size - disk_end_ <= kBufferSize) {
    // Appending, or rewriting what is still in the buffer. A byte left out
    // to start a directory on an even offset is zero, as a gap in the file
    // would read.
    const uint64_t offset = at - disk_end_;
    if (offset > buffer_length_)
      std::memset(buffer_.get() + buffer_length_, 0, offset - buffer_length_);
    std::memcpy(buffer_.get() + offset, data, size);
    buffer_length_ = std::max(buffer_length_, offset + size);
  } else {
    // Something large, or a piece reaching back before the buffer.
    if (at + size > disk_end_ && !Flush()) return -1;
    if (!WriteToDisk(data, size, at)) return -1;
    disk_end_ = std::max(disk_end_, at + size);
  }
  position_ += size;
  return static_cast<tmsize_t>(size);
}

tmsize_t BufferedOutput::ReadAt(uint8_t* data, uint64_t size) {
  const uint64_t at = position_;
  uint64_t done = 0;
  if (at < disk_end_) {
    const uint64_t from_disk = std::min(size, disk_end_ - at);
    while (done < from_disk) {
      const ssize_t got = pread(fd_, data + done, from_disk - done,
                                static_cast<off_t>(at + done));
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<uint64_t>(got);
    }
    // A short disk read stops here, with position_ moved only by what was read.
    if (done < from_disk) {
      position_ += done;
      return static_cast<tmsize_t>(done);
    }
  }
  if (done < size && at + done < End()) {
    // E.g. disk_end_ 1000, at 990, size 20: ten bytes came from disk, and these ten come from
    // buffer offsets 0..9.
    const uint64_t offset = at + done - disk_end_;
    const uint64_t from_buffer = std::min(size - done, buffer_length_ - offset);
    std::memcpy(data + done, buffer_.get() + offset, from_buffer);
    done += from_buffer;
  }
  position_ += done;
  return static_cast<tmsize_t>(done);
}

tmsize_t BufferedOutput::Read(thandle_t self, void* data, tmsize_t size) {
  if (size <= 0) return 0;
  return Self(self)->ReadAt(static_cast<uint8_t*>(data),
                            static_cast<uint64_t>(size));
}

tmsize_t BufferedOutput::Write(thandle_t self, void* data, tmsize_t size) {
  if (size <= 0) return 0;
  return Self(self)->WriteAt(static_cast<const uint8_t*>(data),
                             static_cast<uint64_t>(size));
}

toff_t BufferedOutput::Seek(thandle_t self, toff_t offset, int whence) {
  BufferedOutput* output = Self(self);
  return MovePosition(output->position_, offset, whence, output->End());
}

bool BufferedOutput::Finish() {
  if (fd_ < 0) return !failed_;
  // A failed flush is recorded by Fail, so the result is read from failed_.
  Flush();
  if (::close(fd_) != 0) Fail(errno, std::nullopt);
  fd_ = -1;
  return !failed_;
}

toff_t BufferedOutput::Size(thandle_t self) { return Self(self)->End(); }

bool BufferedOutput::CopyIn(int from, uint64_t offset, uint64_t size) {
  if (failed_ || !Flush()) return false;
  const uint64_t at = disk_end_;
  // What a failed copy did write goes again, as ordinary writes.
  if (CopyRange(from, offset, fd_, at, size) != 0) {
    if (ftruncate(fd_, static_cast<off_t>(at)) != 0) Fail(errno, at);
    return false;
  }
  disk_end_ += size;
  return true;
}

bool BufferedOutput::AppendFrom(BufferedInput& from, uint64_t offset,
                                uint64_t size) {
  // Smaller pieces are read straight into the buffer's tail, flushing first when they would
  // overflow it.
  if (size > kBufferSize) return CopyIn(from.descriptor(), offset, size);
  if (failed_ || (buffer_length_ + size > kBufferSize && !Flush()))
    return false;
  if (!from.ReadExactly(offset, buffer_.get() + buffer_length_, size))
    return false;
  buffer_length_ += size;
  return true;
}
