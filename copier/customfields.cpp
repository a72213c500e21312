#include "customfields.h"

#include "tifftypes.h"

namespace {

// libtiff keeps a pointer to the name of a field it is taught, so the name
// must outlive the writer; a literal does. libtiff declares the name
// writable but never writes through it.
constexpr const char* kCarriedTagName = "Carried tag";

// A writer only accepts tags it knows. Tags that the reader learnt from
// its file (private tags, GeoTIFF keys) are taught to the writer as they
// are, so that they are written back with the same type and count.
bool TeachWriter(TIFF* writer, const TIFFField* field) {
  const uint32_t tag = TIFFFieldTag(field);
  if (TIFFFindField(writer, tag, TIFF_ANY) != nullptr) return true;
  const TIFFFieldInfo info = {
      tag,
      static_cast<short>(TIFFFieldReadCount(field)),
      static_cast<short>(TIFFFieldWriteCount(field)),
      TIFFFieldDataType(field),
      FIELD_CUSTOM,
      1,
      static_cast<unsigned char>(TIFFFieldPassCount(field)),
      const_cast<char*>(kCarriedTagName),
  };
  return TIFFMergeFieldInfo(writer, &info, 1) == 0;
}

void CopyCounted(TIFF* reader, TIFF* writer, const TIFFField* field) {
  const uint32_t tag = TIFFFieldTag(field);
  void* data = nullptr;
  if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
    uint32_t count = 0;
    if (TIFFGetField(reader, tag, &count, &data))
      TIFFSetField(writer, tag, count, data);
  } else {
    uint16_t count = 0;
    if (TIFFGetField(reader, tag, &count, &data))
      TIFFSetField(writer, tag, static_cast<int>(count), data);
  }
}

void CopyPointer(TIFF* reader, TIFF* writer, uint32_t tag) {
  void* data = nullptr;
  if (TIFFGetField(reader, tag, &data) && data != nullptr)
    TIFFSetField(writer, tag, data);
}

template <typename Fetched, typename Passed>
void CopyValue(TIFF* reader, TIFF* writer, uint32_t tag) {
  Fetched value{};
  if (TIFFGetField(reader, tag, &value))
    TIFFSetField(writer, tag, static_cast<Passed>(value));
}

void CopySingle(TIFF* reader, TIFF* writer, const TIFFField* field) {
  const uint32_t tag = TIFFFieldTag(field);
  switch (TIFFFieldDataType(field)) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return CopyValue<uint8_t, int>(reader, writer, tag);
    case TIFF_SBYTE:
      return CopyValue<int8_t, int>(reader, writer, tag);
    case TIFF_SHORT:
      return CopyValue<uint16_t, int>(reader, writer, tag);
    case TIFF_SSHORT:
      return CopyValue<int16_t, int>(reader, writer, tag);
    case TIFF_LONG:
      return CopyValue<uint32_t, uint32_t>(reader, writer, tag);
    case TIFF_SLONG:
      return CopyValue<int32_t, int32_t>(reader, writer, tag);
    case TIFF_LONG8:
      return CopyValue<uint64_t, uint64_t>(reader, writer, tag);
    case TIFF_SLONG8:
      return CopyValue<int64_t, int64_t>(reader, writer, tag);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
      // libtiff stores some rationals as float and some as double.
      if (TIFFFieldSetGetSize(field) == sizeof(double))
        return CopyValue<double, double>(reader, writer, tag);
      return CopyValue<float, double>(reader, writer, tag);
    case TIFF_DOUBLE:
      return CopyValue<double, double>(reader, writer, tag);
    default:
      return;
  }
}

}  // namespace

bool PointsToDirectory(const TIFFField* field) {
  return PointsToOwnedDirectory(
      static_cast<uint16_t>(TIFFFieldTag(field)),
      static_cast<uint16_t>(TIFFFieldDataType(field)));
}

void CopyCustomField(TIFF* reader, TIFF* writer, uint32_t tag) {
  const TIFFField* field = TIFFFindField(reader, tag, TIFF_ANY);
  if (field == nullptr || PointsToDirectory(field)) return;
  if (!TeachWriter(writer, field)) return;
  if (tag == TIFFTAG_DOTRANGE && !TIFFFieldIsAnonymous(field)) {
    // libtiff hands this one back as two values, not as an array.
    uint16_t low = 0;
    uint16_t high = 0;
    if (TIFFGetField(reader, tag, &low, &high))
      TIFFSetField(writer, tag, low, high);
    return;
  }
  const int count = TIFFFieldReadCount(field);
  if (TIFFFieldPassCount(field)) {
    CopyCounted(reader, writer, field);
  } else if (TIFFFieldDataType(field) == TIFF_ASCII || count != 1) {
    CopyPointer(reader, writer, tag);
  } else {
    CopySingle(reader, writer, field);
  }
}
