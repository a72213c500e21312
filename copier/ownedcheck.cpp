#include "ownedcheck.h"

#include "rowcopy.h"

namespace {

// A strip decoding to more than this is checked row by row.
constexpr uint64_t kLargestCheckedWhole = kLargestWholeStrip;
// Tiles cannot be decoded by rows; one this large is not decoded at all.
constexpr uint64_t kLargestTile = uint64_t{256} << 20;

}  // namespace

BlockDecoder::BlockDecoder(TIFF* side, bool tiled)
    : side_(side), tiled_(tiled) {
  const tmsize_t whole = tiled ? TIFFTileSize(side) : TIFFStripSize(side);
  if (whole <= 0) return;
  const auto whole_size = static_cast<uint64_t>(whole);
  by_rows_ = !tiled && whole_size > kLargestCheckedWhole;
  if (by_rows_ && !CopiesByRows(side, whole_size)) return;
  size_ = by_rows_ ? TIFFScanlineSize(side) : whole;
  if (size_ <= 0 || static_cast<uint64_t>(size_) > kLargestTile) return;
  buffer_.reset(_TIFFmalloc(size_));
}

bool BlockDecoder::Decodes(uint32_t block) {
  if (by_rows_) {
    const StripRange rows = StripRangeOf(side_, block);
    for (uint32_t row = rows.first_row; row < rows.first_row + rows.rows; ++row)
      if (TIFFReadScanline(side_, buffer_.get(), row, rows.plane) != 1)
        return false;
    return true;
  }
  if (tiled_)
    return TIFFReadEncodedTile(side_, block, buffer_.get(), size_) >= 0;
  return TIFFReadEncodedStrip(side_, block, buffer_.get(), size_) >= 0;
}
