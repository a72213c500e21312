#include "directoryfit.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads through the reader's own procedures, whatever it was opened on,
// and leaves its position where it was.
bool ReadAt(TIFF* reader, uint64_t offset, std::vector<uint8_t>& bytes) {
  const thandle_t file = TIFFClientdata(reader);
  const TIFFSeekProc seek = TIFFGetSeekProc(reader);
  const toff_t position = seek(file, 0, SEEK_CUR);
  const bool read =
      seek(file, offset, SEEK_SET) == offset &&
      TIFFGetReadProc(reader)(file, bytes.data(),
                              static_cast<tmsize_t>(bytes.size())) ==
          static_cast<tmsize_t>(bytes.size());
  seek(file, position, SEEK_SET);
  return read;
}

// An unsigned number of the directory, in the host's byte order.
template <typename Number>
uint64_t Field(const std::vector<uint8_t>& bytes, uint64_t at, bool swapped) {
  Number value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  if (swapped) {
    if constexpr (sizeof value == 2) TIFFSwabShort(&value);
    if constexpr (sizeof value == 4) TIFFSwabLong(&value);
    if constexpr (sizeof value == 8) TIFFSwabLong8(&value);
  }
  return value;
}

struct Layout {
  bool big;
  bool swapped;
  uint64_t count_size;  // of the entry count
  uint64_t entry_size;
  uint64_t pointer_size;  // of an offset, and of a value kept in its entry

  explicit Layout(TIFF* reader)
      : big(TIFFIsBigTIFF(reader) != 0),
        swapped(TIFFIsByteSwapped(reader) != 0),
        count_size(big ? 8 : 2),
        entry_size(big ? 20 : 12),
        pointer_size(big ? 8 : 4) {}

  uint64_t Offset(const std::vector<uint8_t>& bytes, uint64_t at) const {
    return big ? Field<uint64_t>(bytes, at, swapped)
               : Field<uint32_t>(bytes, at, swapped);
  }
};

// Whether the value of the entry at `at` is in the entry or in the file.
bool ValueFits(const Layout& layout, const std::vector<uint8_t>& entries,
               uint64_t at, uint64_t file_size) {
  // libtiff skips a type it does not know; no other number may become a
  // TIFFDataType.
  const uint64_t type = Field<uint16_t>(entries, at + 2, layout.swapped);
  if (type == 0 || type > TIFF_IFD8) return true;
  const auto width =
      static_cast<uint64_t>(TIFFDataWidth(static_cast<TIFFDataType>(type)));
  if (width == 0) return true;
  const uint64_t count = layout.Offset(entries, at + 4);
  if (count > UINT64_MAX / width) return false;
  const uint64_t size = count * width;
  if (size <= layout.pointer_size) return true;
  const uint64_t offset = layout.Offset(entries, at + 4 + layout.pointer_size);
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace

bool DirectoryFitsFile(TIFF* reader) {
  const uint64_t file_size = TIFFGetSizeProc(reader)(TIFFClientdata(reader));
  const Layout layout(reader);
  const uint64_t offset = TIFFCurrentDirOffset(reader);

  std::vector<uint8_t> head(layout.count_size);
  if (!ReadAt(reader, offset, head)) return false;
  const uint64_t count = layout.big ? Field<uint64_t>(head, 0, layout.swapped)
                                    : Field<uint16_t>(head, 0, layout.swapped);
  if (count > file_size / layout.entry_size) return false;
  const uint64_t entries_at = offset + layout.count_size;
  const uint64_t end =
      entries_at + count * layout.entry_size + layout.pointer_size;
  if (end > file_size) return false;

  std::vector<uint8_t> entries(count * layout.entry_size);
  if (!ReadAt(reader, entries_at, entries)) return false;
  for (uint64_t i = 0; i < count; ++i)
    if (!ValueFits(layout, entries, i * layout.entry_size, file_size))
      return false;
  return true;
}
