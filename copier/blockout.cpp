#include "blockout.h"

tmsize_t BlockOut::Store(uint32_t block, const void* data, tmsize_t size) {
  if (size < 0) return -1;
  const bool stored = sink_.Put(block, static_cast<const uint8_t*>(data),
                                static_cast<uint64_t>(size));
  return stored ? size : -1;
}

tmsize_t BlockOut::Encode(uint32_t block, bool tiled, void* data,
                          tmsize_t size) {
  if (encoder_ == nullptr) return -1;
  TIFF* tiff = encoder_->get();
  const tmsize_t encoded = tiled
                               ? TIFFWriteEncodedTile(tiff, block, data, size)
                               : TIFFWriteEncodedStrip(tiff, block, data, size);
  // Taken whatever came of it, so that a failed block leaves nothing
  // behind for the next one.
  const bool whole = encoder_->Take(encoded_);
  if (encoded < 0 || !whole) return -1;
  return sink_.Put(block, encoded_.data(), encoded_.size()) ? encoded : -1;
}

bool BlockOut::StoreEncoded(uint32_t block) {
  if (encoder_ == nullptr || !encoder_->Take(encoded_)) return false;
  return encoded_.empty() || sink_.Put(block, encoded_.data(), encoded_.size());
}
