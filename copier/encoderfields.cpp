#include "encoderfields.h"

#include <array>

namespace {

enum class Shape { kUInt16, kUInt32, kUInt16Pair };

struct Field {
  uint32_t tag;
  Shape shape;
};

// The layout first: a codec sizes its work from it as it is set up.
constexpr std::array kLayout = {
    Field{TIFFTAG_IMAGEWIDTH, Shape::kUInt32},
    Field{TIFFTAG_IMAGELENGTH, Shape::kUInt32},
    Field{TIFFTAG_IMAGEDEPTH, Shape::kUInt32},
    Field{TIFFTAG_BITSPERSAMPLE, Shape::kUInt16},
    Field{TIFFTAG_SAMPLESPERPIXEL, Shape::kUInt16},
    Field{TIFFTAG_SAMPLEFORMAT, Shape::kUInt16},
    Field{TIFFTAG_PHOTOMETRIC, Shape::kUInt16},
    Field{TIFFTAG_FILLORDER, Shape::kUInt16},
    Field{TIFFTAG_ROWSPERSTRIP, Shape::kUInt32},
    Field{TIFFTAG_TILEWIDTH, Shape::kUInt32},
    Field{TIFFTAG_TILELENGTH, Shape::kUInt32},
    Field{TIFFTAG_TILEDEPTH, Shape::kUInt32},
    Field{TIFFTAG_YCBCRSUBSAMPLING, Shape::kUInt16Pair},
};

// Known only once the codec is: each codec answers for its own.
constexpr std::array kCodecFields = {
    Field{TIFFTAG_PREDICTOR, Shape::kUInt16},
    Field{TIFFTAG_GROUP3OPTIONS, Shape::kUInt32},
    Field{TIFFTAG_GROUP4OPTIONS, Shape::kUInt32},
};

// A field the reader holds in the shape asked for. Under another codec a
// codec field is only an unknown one, handed back as a count and values.
bool Held(TIFF* tiff, uint32_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  return field != nullptr && !TIFFFieldIsAnonymous(field) &&
         !TIFFFieldPassCount(field);
}

void CopyField(TIFF* reader, TIFF* encoder, const Field& field) {
  if (!Held(reader, field.tag) || !Held(encoder, field.tag)) return;
  switch (field.shape) {
    case Shape::kUInt16: {
      uint16_t value = 0;
      if (TIFFGetField(reader, field.tag, &value))
        TIFFSetField(encoder, field.tag, value);
      return;
    }
    case Shape::kUInt32: {
      uint32_t value = 0;
      if (TIFFGetField(reader, field.tag, &value))
        TIFFSetField(encoder, field.tag, value);
      return;
    }
    case Shape::kUInt16Pair: {
      uint16_t first = 0;
      uint16_t second = 0;
      if (TIFFGetField(reader, field.tag, &first, &second))
        TIFFSetField(encoder, field.tag, first, second);
      return;
    }
  }
}

}  // namespace

void SetUpEncoder(TIFF* reader, TIFF* encoder, uint16_t compression) {
  for (const Field& field : kLayout) CopyField(reader, encoder, field);
  // libtiff writes no samples without a planar configuration, and reads a
  // page without one as contiguous.
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(reader, TIFFTAG_PLANARCONFIG, &planar);
  TIFFSetField(encoder, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(encoder, TIFFTAG_COMPRESSION, compression);
  uint16_t read_with = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(reader, TIFFTAG_COMPRESSION, &read_with);
  if (read_with != compression) return;
  for (const Field& field : kCodecFields) CopyField(reader, encoder, field);
}
