#include "fixedfields.h"

#include <algorithm>
#include <array>

namespace {

// How TIFFGetField hands a field back, and so how TIFFSetField takes it.
enum class Shape {
  kUInt16,            // uint16_t*, set as int
  kUInt32,            // uint32_t*
  kFloat,             // float*, set as double
  kDouble,            // double*
  kUInt16Pair,        // two uint16_t*, set as two ints
  kFloatArray,        // float**, set as float*
  kColorMap,          // three uint16_t**
  kTransferFunction,  // one or three uint16_t**, by colour channel count
  kExtraSamples,      // uint16_t* count, uint16_t** types
  kInkNames,          // char**, set with its byte length
  kCountedBytes,      // uint32_t* count, void** data (JPEG tables)
};

struct FixedField {
  uint32_t tag;
  Shape shape;
};

// The first thirteen rows are the page's basic layout, in the order the
// programs have always set them.
constexpr std::array kFixedFields = {
    FixedField{TIFFTAG_SUBFILETYPE, Shape::kUInt32},
    FixedField{TIFFTAG_IMAGEWIDTH, Shape::kUInt32},
    FixedField{TIFFTAG_IMAGELENGTH, Shape::kUInt32},
    FixedField{TIFFTAG_BITSPERSAMPLE, Shape::kUInt16},
    FixedField{TIFFTAG_COMPRESSION, Shape::kUInt16},
    FixedField{TIFFTAG_PHOTOMETRIC, Shape::kUInt16},
    FixedField{TIFFTAG_FILLORDER, Shape::kUInt16},
    FixedField{TIFFTAG_ORIENTATION, Shape::kUInt16},
    FixedField{TIFFTAG_SAMPLESPERPIXEL, Shape::kUInt16},
    FixedField{TIFFTAG_ROWSPERSTRIP, Shape::kUInt32},
    FixedField{TIFFTAG_XRESOLUTION, Shape::kFloat},
    FixedField{TIFFTAG_YRESOLUTION, Shape::kFloat},
    FixedField{TIFFTAG_PLANARCONFIG, Shape::kUInt16},
    FixedField{TIFFTAG_IMAGEDEPTH, Shape::kUInt32},
    FixedField{TIFFTAG_TILEWIDTH, Shape::kUInt32},
    FixedField{TIFFTAG_TILELENGTH, Shape::kUInt32},
    FixedField{TIFFTAG_TILEDEPTH, Shape::kUInt32},
    FixedField{TIFFTAG_RESOLUTIONUNIT, Shape::kUInt16},
    FixedField{TIFFTAG_XPOSITION, Shape::kFloat},
    FixedField{TIFFTAG_YPOSITION, Shape::kFloat},
    FixedField{TIFFTAG_THRESHHOLDING, Shape::kUInt16},
    FixedField{TIFFTAG_EXTRASAMPLES, Shape::kExtraSamples},
    FixedField{TIFFTAG_SAMPLEFORMAT, Shape::kUInt16},
    FixedField{TIFFTAG_MINSAMPLEVALUE, Shape::kUInt16},
    FixedField{TIFFTAG_MAXSAMPLEVALUE, Shape::kUInt16},
    FixedField{TIFFTAG_SMINSAMPLEVALUE, Shape::kDouble},
    FixedField{TIFFTAG_SMAXSAMPLEVALUE, Shape::kDouble},
    FixedField{TIFFTAG_COLORMAP, Shape::kColorMap},
    FixedField{TIFFTAG_HALFTONEHINTS, Shape::kUInt16Pair},
    FixedField{TIFFTAG_YCBCRSUBSAMPLING, Shape::kUInt16Pair},
    FixedField{TIFFTAG_YCBCRPOSITIONING, Shape::kUInt16},
    FixedField{TIFFTAG_REFERENCEBLACKWHITE, Shape::kFloatArray},
    FixedField{TIFFTAG_TRANSFERFUNCTION, Shape::kTransferFunction},
    FixedField{TIFFTAG_NUMBEROFINKS, Shape::kUInt16},
    FixedField{TIFFTAG_INKNAMES, Shape::kInkNames},
    // Codec fields: only the page's own codec answers for them, so they
    // follow the compression set above.
    FixedField{TIFFTAG_PREDICTOR, Shape::kUInt16},
    FixedField{TIFFTAG_GROUP3OPTIONS, Shape::kUInt32},
    FixedField{TIFFTAG_GROUP4OPTIONS, Shape::kUInt32},
    FixedField{TIFFTAG_BADFAXLINES, Shape::kUInt32},
    FixedField{TIFFTAG_CLEANFAXDATA, Shape::kUInt16},
    FixedField{TIFFTAG_CONSECUTIVEBADFAXLINES, Shape::kUInt32},
    FixedField{TIFFTAG_JPEGTABLES, Shape::kCountedBytes},
};

constexpr auto kOrder = [] {
  std::array<uint32_t, kFixedFields.size()> tags{};
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i] = kFixedFields[i].tag;
  return tags;
}();

// The number of colour channels, which decides how many transfer curves a
// page has.
int ColourChannels(TIFF* reader) {
  uint16_t samples = 1;
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(reader, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(reader, TIFFTAG_EXTRASAMPLES, &extra_count,
                        &extra_types);
  return samples - extra_count;
}

// The byte length of the ink names: one NUL-terminated name per ink.
int InkNamesLength(TIFF* reader, const char* names) {
  uint16_t inks = 0;
  if (!TIFFGetField(reader, TIFFTAG_NUMBEROFINKS, &inks)) return 0;
  int length = 0;
  for (uint16_t i = 0; i < inks; ++i) {
    while (names[length] != '\0') ++length;
    ++length;
  }
  return length;
}

void CopyScalars(TIFF* reader, TIFF* writer, const FixedField& field) {
  const uint32_t tag = field.tag;
  switch (field.shape) {
    case Shape::kUInt16: {
      uint16_t value = 0;
      if (TIFFGetField(reader, tag, &value)) TIFFSetField(writer, tag, value);
      return;
    }
    case Shape::kUInt32: {
      uint32_t value = 0;
      if (TIFFGetField(reader, tag, &value)) TIFFSetField(writer, tag, value);
      return;
    }
    case Shape::kFloat: {
      float value = 0;
      if (TIFFGetField(reader, tag, &value))
        TIFFSetField(writer, tag, static_cast<double>(value));
      return;
    }
    case Shape::kDouble: {
      double value = 0;
      if (TIFFGetField(reader, tag, &value)) TIFFSetField(writer, tag, value);
      return;
    }
    case Shape::kUInt16Pair: {
      uint16_t first = 0;
      uint16_t second = 0;
      if (TIFFGetField(reader, tag, &first, &second))
        TIFFSetField(writer, tag, first, second);
      return;
    }
    default:
      return;
  }
}

// The fields that come as arrays or in several parts; scalars go on to
// CopyScalars.
void CopyField(TIFF* reader, TIFF* writer, const FixedField& field) {
  const uint32_t tag = field.tag;
  switch (field.shape) {
    case Shape::kFloatArray: {
      float* values = nullptr;
      if (TIFFGetField(reader, tag, &values)) TIFFSetField(writer, tag, values);
      return;
    }
    case Shape::kColorMap:
    case Shape::kTransferFunction: {
      uint16_t* curves[3] = {nullptr, nullptr, nullptr};
      if (!TIFFGetField(reader, tag, &curves[0], &curves[1], &curves[2]))
        return;
      // libtiff hands back and takes three curves whenever the page has
      // more than one colour channel.
      if (field.shape == Shape::kTransferFunction &&
          ColourChannels(reader) <= 1) {
        TIFFSetField(writer, tag, curves[0]);
      } else {
        TIFFSetField(writer, tag, curves[0], curves[1], curves[2]);
      }
      return;
    }
    case Shape::kExtraSamples: {
      uint16_t count = 0;
      uint16_t* types = nullptr;
      if (TIFFGetField(reader, tag, &count, &types))
        TIFFSetField(writer, tag, count, types);
      return;
    }
    case Shape::kInkNames: {
      char* names = nullptr;
      if (!TIFFGetField(reader, tag, &names) || names == nullptr) return;
      const int length = InkNamesLength(reader, names);
      if (length > 0) TIFFSetField(writer, tag, length, names);
      return;
    }
    case Shape::kCountedBytes: {
      uint32_t count = 0;
      void* data = nullptr;
      if (TIFFGetField(reader, tag, &count, &data) && count > 0)
        TIFFSetField(writer, tag, count, data);
      return;
    }
    default:
      CopyScalars(reader, writer, field);
      return;
  }
}

}  // namespace

std::span<const uint32_t> FixedFieldOrder() { return kOrder; }

void CopyFixedField(TIFF* reader, TIFF* writer, uint32_t tag) {
  for (const FixedField& field : kFixedFields) {
    if (field.tag == tag) {
      CopyField(reader, writer, field);
      return;
    }
  }
}

std::optional<bool> HasFixedField(TIFF* reader, uint32_t tag) {
  const auto field =
      std::find_if(kFixedFields.begin(), kFixedFields.end(),
                   [tag](const FixedField& f) { return f.tag == tag; });
  if (field == kFixedFields.end()) return std::nullopt;
  // Each shape is asked with the arguments it is handed back in.
  uint16_t short_value = 0;
  uint16_t second = 0;
  uint32_t long_value = 0;
  float float_value = 0;
  double double_value = 0;
  void* pointers[3] = {nullptr, nullptr, nullptr};
  switch (field->shape) {
    case Shape::kUInt16:
      return TIFFGetField(reader, tag, &short_value) != 0;
    case Shape::kUInt32:
      return TIFFGetField(reader, tag, &long_value) != 0;
    case Shape::kFloat:
      return TIFFGetField(reader, tag, &float_value) != 0;
    case Shape::kDouble:
      return TIFFGetField(reader, tag, &double_value) != 0;
    case Shape::kUInt16Pair:
      return TIFFGetField(reader, tag, &short_value, &second) != 0;
    case Shape::kFloatArray:
    case Shape::kInkNames:
      return TIFFGetField(reader, tag, &pointers[0]) != 0;
    case Shape::kColorMap:
    case Shape::kTransferFunction:
      return TIFFGetField(reader, tag, &pointers[0], &pointers[1],
                          &pointers[2]) != 0;
    case Shape::kExtraSamples:
      return TIFFGetField(reader, tag, &short_value, &pointers[0]) != 0;
    case Shape::kCountedBytes:
      return TIFFGetField(reader, tag, &long_value, &pointers[0]) != 0;
  }
  return std::nullopt;
}
