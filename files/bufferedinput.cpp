#include "bufferedinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clientfile.h"
#include "rereadable.h"

namespace {

constexpr uint64_t kBufferSize = 64 * 1024;

BufferedInput* Self(thandle_t self) {
  return static_cast<BufferedInput*>(self);
}

}  // namespace

std::unique_ptr<BufferedInput> BufferedInput::Open(const std::string& name,
                                                   int& error) {
  UniqueFd fd = OpenRereadable(name, error);
  if (!fd) return nullptr;
  return Take(std::move(fd), error);
}

std::unique_ptr<BufferedInput> BufferedInput::Adopt(int fd) {
  int error = 0;
  return Take(UniqueFd(fd), error);
}

std::unique_ptr<BufferedInput> BufferedInput::Take(UniqueFd fd, int& error) {
  if (!fd) return nullptr;
  // A block device tells its size only by seeking to its end.
  const off_t size = lseek(fd.get(), 0, SEEK_END);
  if (size < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<BufferedInput>(
      new BufferedInput(fd.Release(), static_cast<uint64_t>(size)));
}

BufferedInput::BufferedInput(int fd, uint64_t size)
    : fd_(fd), size_(size), buffer_(kBufferSize) {}

BufferedInput::~BufferedInput() {
  if (fd_ >= 0) ::close(fd_);
}

tmsize_t BufferedInput::ReadAt(uint8_t* data, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    const uint64_t at = position_ + done;
    if (at >= buffer_start_ && at < buffer_start_ + buffer_length_) {
      const uint64_t from_buffer =
          std::min(size - done, buffer_start_ + buffer_length_ - at);
      std::memcpy(data + done, buffer_.data() + (at - buffer_start_),
                  from_buffer);
      done += from_buffer;
      continue;
    }
    // Large pieces, such as whole strips, go straight to the caller.
    if (size - done >= kBufferSize) {
      const ssize_t got =
          pread(fd_, data + done, size - done, static_cast<off_t>(at));
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
      continue;
    }
    // A page list in reverse walks the file backwards: there the window
    // also takes in what lies before the piece, where the next one will be.
    uint64_t start = at;
    if (at < buffer_start_)
      start = at > kBufferSize / 2 ? at - kBufferSize / 2 : 0;
    const ssize_t got =
        pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(start));
    if (got <= 0 || start + static_cast<uint64_t>(got) <= at) break;
    buffer_start_ = start;
    buffer_length_ = static_cast<uint64_t>(got);
  }
  position_ += done;
  return static_cast<tmsize_t>(done);
}

tmsize_t BufferedInput::Read(thandle_t self, void* data, tmsize_t size) {
  if (size <= 0) return 0;
  return Self(self)->ReadAt(static_cast<uint8_t*>(data),
                            static_cast<uint64_t>(size));
}

tmsize_t BufferedInput::Write(thandle_t, void*, tmsize_t) { return -1; }

toff_t BufferedInput::Seek(thandle_t self, toff_t offset, int whence) {
  BufferedInput* input = Self(self);
  return MovePosition(input->position_, offset, whence, input->size_);
}

int BufferedInput::Close(thandle_t self) {
  BufferedInput* input = Self(self);
  const int result = ::close(input->fd_);
  input->fd_ = -1;
  return result;
}

toff_t BufferedInput::Size(thandle_t self) { return Self(self)->size_; }

int BufferedInput::DescriptorOf(TIFF* tiff) {
  if (TIFFGetReadProc(tiff) != Read) return -1;
  return Self(TIFFClientdata(tiff))->fd_;
}
