#include "blockout.h"

#include <algorithm>
#include <cstring>
#include <new>

tmsize_t BlockOut::Store(uint32_t block, const void* data, tmsize_t size) {
  if (size < 0) return -1;
  const bool stored = sink_.Put(block, static_cast<const uint8_t*>(data),
                                static_cast<uint64_t>(size));
  return stored ? size : -1;
}

namespace {

// Stored bytes are compared and copied in pieces: a block can be as large
// as a page, and a copy of it would double what the page costs.
constexpr uint64_t kPiece = 64 * 1024;

bool ReadStored(const StoredPlace& stored, uint64_t at,
                std::vector<uint8_t>& piece) {
  const thandle_t file = TIFFClientdata(stored.reader);
  const auto size = static_cast<tmsize_t>(piece.size());
  return TIFFGetSeekProc(stored.reader)(file, stored.offset + at, SEEK_SET) ==
             stored.offset + at &&
         TIFFGetReadProc(stored.reader)(file, piece.data(), size) == size;
}

}  // namespace

// Whether the stored bytes are the encoding; nothing where they cannot be
// read.
std::optional<bool> BlockOut::SameAsStored(const StoredPlace& stored) {
  if (stored.size != encoded_.size()) return false;
  for (uint64_t at = 0; at < stored.size; at += kPiece) {
    if (!ResizePiece(std::min(kPiece, stored.size - at)) ||
        !ReadStored(stored, at, piece_))
      return std::nullopt;
    if (std::memcmp(piece_.data(), encoded_.data() + at, piece_.size()) != 0)
      return false;
  }
  return true;
}

// Short of memory, the stored bytes cannot be looked at, and the encoding
// stands.
bool BlockOut::ResizePiece(uint64_t size) {
  try {
    piece_.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool BlockOut::PutStored(uint32_t block, const StoredPlace& stored) {
  for (uint64_t at = 0; at < stored.size; at += kPiece) {
    if (!ResizePiece(std::min(kPiece, stored.size - at)) ||
        !ReadStored(stored, at, piece_) ||
        !sink_.Put(block, piece_.data(), piece_.size()))
      return false;
  }
  return true;
}

tmsize_t BlockOut::Encode(uint32_t block, bool tiled, void* data, tmsize_t size,
                          const StoredPlace* stored) {
  if (encoder_ == nullptr) return -1;
  TIFF* tiff = encoder_->get();
  const tmsize_t encoded = tiled
                               ? TIFFWriteEncodedTile(tiff, block, data, size)
                               : TIFFWriteEncodedStrip(tiff, block, data, size);
  // Taken whatever came of it, so that a failed block leaves nothing
  // behind for the next one.
  const bool whole = encoder_->Take(encoded_);
  if (encoded < 0 || !whole) return -1;
  // A block that decodes, but not from what its pixels encode to (damage a
  // decoder reads past, another encoder's choices), keeps its bytes: the
  // output decodes to the same, and holds what the input held. Where they
  // cannot be read, the encoding stands.
  if (stored != nullptr && SameAsStored(*stored) == false)
    return PutStored(block, *stored) ? encoded : -1;
  return sink_.Put(block, encoded_.data(), encoded_.size()) ? encoded : -1;
}

bool BlockOut::StoreEncoded(uint32_t block) {
  if (encoder_ == nullptr || !encoder_->Take(encoded_)) return false;
  return encoded_.empty() || sink_.Put(block, encoded_.data(), encoded_.size());
}
