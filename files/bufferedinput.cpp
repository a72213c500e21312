/*
 * Serves libtiff's reads of an input file from a descriptor through two blocks of block_size_
 * bytes used in turn, so two distant regions read alternately both stay held. A read is answered
 * first from a kept piece with its exact offset and size, then from held blocks, its own or
 * another input's. Reads of a block or more that no block holds go straight into the caller's
 * buffer. The size is measured once when opened, writes are refused, and the first disk error is
 * kept for TakeReadError.
 */
#include "bufferedinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "clientfile.h"
#include "rereadable.h"

namespace {

BufferedInput* Self(thandle_t self) {
  return static_cast<BufferedInput*>(self);
}

template <typename Block>
bool Holds(const Block& block, uint64_t at) {
  // Written as a difference so start plus length cannot wrap; an empty block holds nothing.
  return at >= block.start && at - block.start < block.length;
}

}  // namespace

std::unique_ptr<BufferedInput> BufferedInput::Open(const std::string& name,
                                                   int& error, uint64_t block) {
  UniqueFd fd = OpenRereadable(name, error);
  if (!fd) return nullptr;
  return Take(std::move(fd), error, block);
}

// Takes the descriptor over; why a failure happened is dropped, so a null result is all the caller
// learns.
std::unique_ptr<BufferedInput> BufferedInput::Adopt(int fd, uint64_t block) {
  int error = 0;
  return Take(UniqueFd(fd), error, block);
}

std::unique_ptr<BufferedInput> BufferedInput::Take(UniqueFd fd, int& error,
                                                   uint64_t block) {
  if (!fd) return nullptr;
  // A block device tells its size only by seeking to its end.
  const off_t size = lseek(fd.get(), 0, SEEK_END);
  if (size < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<BufferedInput>(
      new BufferedInput(fd.Release(), static_cast<uint64_t>(size), block));
}

BufferedInput::BufferedInput(int fd, uint64_t size, uint64_t block)
    : fd_(fd), size_(size), block_size_(block) {}

BufferedInput::~BufferedInput() {
  if (fd_ >= 0) ::close(fd_);
}

const BufferedInput::Block* BufferedInput::HeldBlock(uint64_t at) {
  for (int i = 0; i < 2; ++i) {
    if (Holds(blocks_[i], at)) {
      // A hit marks this block as last used, so ReadBlock overwrites the other one.
      last_used_ = i;
      return &blocks_[i];
    }
  }
  if (other_ != nullptr)
    for (const Block& block : other_->blocks_)
      if (Holds(block, at)) return &block;
  return nullptr;
}

const BufferedInput::Block* BufferedInput::ReadBlock(uint64_t at) {
  const int other = 1 - last_used_;
  Block& block = blocks_[other];
  // Allocated when first needed: a file read only through large pieces
  // never needs a block.
  if (block.bytes.empty()) block.bytes.resize(block_size_);
  // Blocks start on multiples of the block size: with 4096-byte blocks, a read at 10000 fills the
  // block from 8192.
  block.start = at - at % block_size_;
  const ssize_t got = pread(fd_, block.bytes.data(), block_size_,
                            static_cast<off_t>(block.start));
  if (got < 0) NoteReadError(errno);
  block.length = got > 0 ? static_cast<uint64_t>(got) : 0;
  // Nothing read reaches `at` (end of file or a failed read): last_used_ stays as it was.
  if (block.start + block.length <= at) return nullptr;
  last_used_ = other;
  return &block;
}

void BufferedInput::Keep(uint64_t at, const uint8_t* bytes, size_t size) {
  Piece piece{at, {}, std::min(size, sizeof piece.bytes)};
  std::memcpy(piece.bytes.data(), bytes, piece.size);
  // A piece kept at or before the last one's offset leaves the list for ReadKept to sort stably,
  // so of equal offsets the first kept is served.
  if (!kept_.empty() && kept_.back().at >= at) kept_sorted_ = false;
  kept_.push_back(piece);
}

bool BufferedInput::ReadKept(uint8_t* data, uint64_t size) {
  if (!kept_sorted_) {
    std::stable_sort(
        kept_.begin(), kept_.end(),
        [](const Piece& a, const Piece& b) { return a.at < b.at; });
    kept_sorted_ = true;
  }
  const auto piece = std::lower_bound(
      kept_.begin(), kept_.end(), position_,
      [](const Piece& kept, uint64_t at) { return kept.at < at; });
  // Only a read starting exactly at a piece and asking for exactly its stored size is served from
  // it; any other falls through to the file.
  if (piece == kept_.end() || piece->at != position_ || piece->size != size)
    return false;
  std::memcpy(data, piece->bytes.data(), piece->size);
  position_ += size;
  return true;
}

tmsize_t BufferedInput::ReadAt(uint8_t* data, uint64_t size) {
  if (!kept_.empty() && ReadKept(data, size))
    return static_cast<tmsize_t>(size);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t at = position_ + done;
    const uint64_t left = size - done;
    const Block* held = HeldBlock(at);
    // Large pieces, such as whole strips, go straight to the caller.
    if (held == nullptr && left >= block_size_) {
      const ssize_t got = pread(fd_, data + done, left, static_cast<off_t>(at));
      if (got < 0) NoteReadError(errno);
      // A short pread just loops for the rest; only an error or the end of the file stops it,
      // leaving a short count.
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
      continue;
    }
    const Block* block = held != nullptr ? held : ReadBlock(at);
    if (block == nullptr) break;
    const uint64_t from_block =
        std::min(left, block->start + block->length - at);
    std::memcpy(data + done, block->bytes.data() + (at - block->start),
                from_block);
    done += from_block;
  }
  position_ += done;
  return static_cast<tmsize_t>(done);
}

// A read the file system refuses for where it starts (an offset past what
// a file can hold, which only a damaged entry leads to) is damage, told as
// such by whoever asked for those bytes; any other failure is the disk's.
void BufferedInput::NoteReadError(int error) {
  if (error == EINVAL || error == EOVERFLOW) return;
  // Only the first disk error is kept, until TakeReadError hands it over.
  if (read_error_ == 0) read_error_ = error;
}

int BufferedInput::TakeReadError(TIFF* tiff) {
  BufferedInput* input = Of(tiff);
  return input != nullptr ? input->TakeReadError() : 0;
}

bool BufferedInput::ReadExactly(uint64_t at, uint8_t* data, uint64_t size) {
  const uint64_t was = position_;
  // The position is put back afterwards, so libtiff's next read goes on where it was.
  position_ = at;
  const bool whole = static_cast<uint64_t>(ReadAt(data, size)) == size;
  position_ = was;
  return whole;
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
  // Marked closed so the destructor does not close the descriptor again.
  input->fd_ = -1;
  return result;
}

toff_t BufferedInput::Size(thandle_t self) { return Self(self)->size_; }

BufferedInput* BufferedInput::Of(TIFF* tiff) {
  // Handles are told apart by their read procedure, so a TIFF opened on other procedures yields
  // nullptr.
  return TIFFGetReadProc(tiff) == Read ? Self(TIFFClientdata(tiff)) : nullptr;
}

int BufferedInput::DescriptorOf(TIFF* tiff) {
  const BufferedInput* input = Of(tiff);
  return input != nullptr ? input->fd_ : -1;
}

void BufferedInput::SetBlockSize(uint64_t block) {
  if (block == block_size_) return;
  block_size_ = block;
  // Held blocks and their buffers are dropped, as their starts follow the old size; ReadBlock then
  // allocates at the new size.
  for (Block& held : blocks_) {
    held = Block();
  }
}
