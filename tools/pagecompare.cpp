#include "pagecompare.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rawdirectory.h"
#include "tifftypes.h"

namespace {

// No page in our inputs comes near this; a directory that claims more is lying
// and must not make us allocate it.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 30;

// Longer arrays are summarised by their length in messages.
constexpr size_t kShownValues = 6;

// How a text about a damaged input page starts (see pagecompare.h).
constexpr std::string_view kUnreadable = "unreadable input: ";

// How TIFFGetField hands out a field's value.
enum class Kind {
  U16,
  U32,
  Float,
  Double,
  U16Pair,
  FloatArray,
  ColorMap,
  Transfer,
  ExtraSamples,
  InkNames,
  Blob
};

// What a field describes. A page whose encoding had to change keeps only some
// groups.
enum class Group { Picture, Samples, Layout, Strips, Tiles, Encoding };

// Copied: raw strips/tiles carried over. Recoded: the input codec cannot be
// written, so the output holds the decoded data under a lossless codec.
// OldJpeg: the same, but only the RGBA rendering can be compared.
enum class Mode { Copied, Recoded, OldJpeg };

// Fields that TIFFGetTagListEntry does not list (libtiff 4.5 keeps them in its
// fixed directory or in codec state) plus a few listed ones whose value comes
// back in an unusual shape.
struct KnownField {
  uint32_t tag;
  const char* name;
  Kind kind;
  Group group;
  int count = 1;
};

// Order matters: the first difference is the one reported, so a missing
// colormap is named before the photometric value libtiff falls back to.
constexpr KnownField kKnownFields[] = {
    {TIFFTAG_SUBFILETYPE, "SubfileType", Kind::U32, Group::Picture},
    {TIFFTAG_IMAGEWIDTH, "ImageWidth", Kind::U32, Group::Picture},
    {TIFFTAG_IMAGELENGTH, "ImageLength", Kind::U32, Group::Picture},
    {TIFFTAG_IMAGEDEPTH, "ImageDepth", Kind::U32, Group::Picture},
    {TIFFTAG_BITSPERSAMPLE, "BitsPerSample", Kind::U16, Group::Samples},
    {TIFFTAG_SAMPLESPERPIXEL, "SamplesPerPixel", Kind::U16, Group::Samples},
    {TIFFTAG_SAMPLEFORMAT, "SampleFormat", Kind::U16, Group::Samples},
    {TIFFTAG_EXTRASAMPLES, "ExtraSamples", Kind::ExtraSamples, Group::Samples},
    {TIFFTAG_COLORMAP, "ColorMap", Kind::ColorMap, Group::Samples},
    {TIFFTAG_PHOTOMETRIC, "Photometric", Kind::U16, Group::Samples},
    {TIFFTAG_COMPRESSION, "Compression", Kind::U16, Group::Encoding},
    {TIFFTAG_PREDICTOR, "Predictor", Kind::U16, Group::Encoding},
    {TIFFTAG_FILLORDER, "FillOrder", Kind::U16, Group::Encoding},
    {TIFFTAG_GROUP3OPTIONS, "Group3Options", Kind::U32, Group::Encoding},
    {TIFFTAG_GROUP4OPTIONS, "Group4Options", Kind::U32, Group::Encoding},
    {TIFFTAG_BADFAXLINES, "BadFaxLines", Kind::U32, Group::Encoding},
    {TIFFTAG_CLEANFAXDATA, "CleanFaxData", Kind::U16, Group::Encoding},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, "ConsecutiveBadFaxLines", Kind::U32,
     Group::Encoding},
    {TIFFTAG_JPEGTABLES, "JPEGTables", Kind::Blob, Group::Encoding},
    {TIFFTAG_PLANARCONFIG, "PlanarConfig", Kind::U16, Group::Layout},
    {TIFFTAG_ROWSPERSTRIP, "RowsPerStrip", Kind::U32, Group::Strips},
    {TIFFTAG_TILEWIDTH, "TileWidth", Kind::U32, Group::Tiles},
    {TIFFTAG_TILELENGTH, "TileLength", Kind::U32, Group::Tiles},
    {TIFFTAG_TILEDEPTH, "TileDepth", Kind::U32, Group::Tiles},
    {TIFFTAG_ORIENTATION, "Orientation", Kind::U16, Group::Picture},
    {TIFFTAG_XRESOLUTION, "XResolution", Kind::Float, Group::Picture},
    {TIFFTAG_YRESOLUTION, "YResolution", Kind::Float, Group::Picture},
    {TIFFTAG_RESOLUTIONUNIT, "ResolutionUnit", Kind::U16, Group::Picture},
    {TIFFTAG_XPOSITION, "XPosition", Kind::Float, Group::Picture},
    {TIFFTAG_YPOSITION, "YPosition", Kind::Float, Group::Picture},
    {TIFFTAG_MINSAMPLEVALUE, "MinSampleValue", Kind::U16, Group::Samples},
    {TIFFTAG_MAXSAMPLEVALUE, "MaxSampleValue", Kind::U16, Group::Samples},
    {TIFFTAG_SMINSAMPLEVALUE, "SMinSampleValue", Kind::Double, Group::Samples},
    {TIFFTAG_SMAXSAMPLEVALUE, "SMaxSampleValue", Kind::Double, Group::Samples},
    {TIFFTAG_YCBCRSUBSAMPLING, "YCbCrSubsampling", Kind::U16Pair,
     Group::Samples},
    {TIFFTAG_YCBCRPOSITIONING, "YCbCrPositioning", Kind::U16, Group::Samples},
    {TIFFTAG_YCBCRCOEFFICIENTS, "YCbCrCoefficients", Kind::FloatArray,
     Group::Samples, 3},
    {TIFFTAG_REFERENCEBLACKWHITE, "ReferenceBlackWhite", Kind::FloatArray,
     Group::Samples, 6},
    {TIFFTAG_TRANSFERFUNCTION, "TransferFunction", Kind::Transfer,
     Group::Samples},
    {TIFFTAG_WHITEPOINT, "WhitePoint", Kind::FloatArray, Group::Picture, 2},
    {TIFFTAG_PRIMARYCHROMATICITIES, "PrimaryChromaticities", Kind::FloatArray,
     Group::Picture, 6},
    {TIFFTAG_INKSET, "InkSet", Kind::U16, Group::Picture},
    {TIFFTAG_NUMBEROFINKS, "NumberOfInks", Kind::U16, Group::Picture},
    {TIFFTAG_INKNAMES, "InkNames", Kind::InkNames, Group::Picture},
    {TIFFTAG_DOTRANGE, "DotRange", Kind::U16Pair, Group::Picture},
    {TIFFTAG_HALFTONEHINTS, "HalftoneHints", Kind::U16Pair, Group::Picture},
    {TIFFTAG_THRESHHOLDING, "Threshholding", Kind::U16, Group::Picture},
};

// A field value as exact bytes for the comparison and as short text for the
// report.
struct Value {
  bool present = false;
  int type = 0;
  std::string bytes;
  std::string shown;
};

std::string Show(uint64_t v) { return std::to_string(v); }
std::string Show(int64_t v) { return std::to_string(v); }
std::string Show(uint32_t v) { return std::to_string(v); }
std::string Show(uint16_t v) { return std::to_string(v); }

std::string Show(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Show(float v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

template <typename T>
Value Numbers(const T* data, size_t n) {
  Value v;
  v.present = true;
  if (n == 0) {
    v.shown = "none";
    return v;
  }
  v.bytes.assign(reinterpret_cast<const char*>(data), n * sizeof(T));
  if (n > kShownValues) {
    v.shown = std::to_string(n) + " values";
  } else {
    for (size_t i = 0; i < n; ++i) v.shown += (i ? " " : "") + Show(data[i]);
  }
  return v;
}

std::string Quoted(std::string_view text) {
  constexpr size_t kShownChars = 40;
  std::string shown = "\"";
  for (char c : text.substr(0, kShownChars))
    shown += (c >= ' ' && c <= '~') ? c : '?';
  return shown + (text.size() > kShownChars ? "...\"" : "\"");
}

Value Bytes(const void* data, size_t n) {
  Value v;
  v.present = true;
  v.bytes.assign(static_cast<const char*>(data), n);
  v.shown = std::to_string(n) + " bytes";
  return v;
}

template <typename T>
Value ReadScalar(TIFF* tif, uint32_t tag) {
  T value{};
  if (TIFFGetField(tif, tag, &value) != 1) return {};
  return Numbers(&value, 1);
}

Value ReadPair(TIFF* tif, uint32_t tag) {
  uint16_t pair[2] = {};
  if (TIFFGetField(tif, tag, &pair[0], &pair[1]) != 1) return {};
  return Numbers(pair, 2);
}

Value ReadFloatArray(TIFF* tif, uint32_t tag, int count) {
  const float* values = nullptr;
  if (TIFFGetField(tif, tag, &values) != 1 || values == nullptr) return {};
  return Numbers(values, static_cast<size_t>(count));
}

// ColorMap and TransferFunction hold curves of 1 << BitsPerSample entries;
// libtiff refuses them from 24 bits on.
size_t CurveEntries(TIFF* tif) {
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  return bits < 24 ? size_t{1} << bits : 0;
}

Value Curves(TIFF* tif, const uint16_t* const* curves, int count) {
  const size_t entries = CurveEntries(tif);
  Value v;
  v.present = true;
  for (int i = 0; i < count; ++i) {
    if (curves[i] == nullptr) return {};
    v.bytes.append(reinterpret_cast<const char*>(curves[i]),
                   entries * sizeof(uint16_t));
  }
  v.shown =
      std::to_string(count) + " x " + std::to_string(entries) + " entries";
  return v;
}

Value ReadColorMap(TIFF* tif) {
  const uint16_t* curves[3] = {};
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &curves[0], &curves[1], &curves[2]) !=
      1)
    return {};
  return Curves(tif, curves, 3);
}

// libtiff hands out one curve when there is a single colour channel, three
// otherwise, but always gets three pointers to fill.
Value ReadTransfer(TIFF* tif) {
  const uint16_t* curves[3] = {};
  if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &curves[0], &curves[1],
                   &curves[2]) != 1)
    return {};
  uint16_t samples = 1;
  uint16_t extra = 0;
  const uint16_t* info = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
  return Curves(tif, curves, samples - extra > 1 ? 3 : 1);
}

// libtiff reads the obsolete Matteing tag set to 0 as an empty ExtraSamples
// but never writes an empty one; both say the same as no tag at all.
Value ReadExtraSamples(TIFF* tif) {
  uint16_t count = 0;
  const uint16_t* info = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &info) != 1 ||
      count == 0 || info == nullptr)
    return {};
  return Numbers(info, count);
}

// libtiff 4.5 hands out only the start of the NUL-separated names; it keeps
// NumberOfInks equal to the number of names it holds, so that bounds the walk.
Value ReadInkNames(TIFF* tif) {
  const char* names = nullptr;
  if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) != 1 || names == nullptr)
    return {};
  uint16_t inks = 1;
  TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks);
  std::string all;
  for (uint16_t i = 0; i < inks; ++i) {
    const size_t length = std::strlen(names);
    all.append(names, length + 1);
    names += length + 1;
  }
  Value v = Bytes(all.data(), all.size());
  std::replace(all.begin(), all.end(), '\0', '|');
  v.shown = Quoted(all);
  return v;
}

Value ReadBlob(TIFF* tif, uint32_t tag) {
  uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tif, tag, &count, &data) != 1 || data == nullptr) return {};
  return Bytes(data, count);
}

Value ReadKnown(TIFF* tif, const KnownField& field) {
  switch (field.kind) {
    case Kind::U16:
      return ReadScalar<uint16_t>(tif, field.tag);
    case Kind::U32:
      return ReadScalar<uint32_t>(tif, field.tag);
    case Kind::Float:
      return ReadScalar<float>(tif, field.tag);
    case Kind::Double:
      return ReadScalar<double>(tif, field.tag);
    case Kind::U16Pair:
      return ReadPair(tif, field.tag);
    case Kind::FloatArray:
      return ReadFloatArray(tif, field.tag, field.count);
    case Kind::ColorMap:
      return ReadColorMap(tif);
    case Kind::Transfer:
      return ReadTransfer(tif);
    case Kind::ExtraSamples:
      return ReadExtraSamples(tif);
    case Kind::InkNames:
      return ReadInkNames(tif);
    case Kind::Blob:
      return ReadBlob(tif, field.tag);
  }
  return {};
}

// One element of a listed tag, rendered by its TIFF type and the size libtiff
// stores it in.
std::string ShowElement(TIFFDataType type, int size, const char* p) {
  auto as = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const bool real = type == TIFF_FLOAT || type == TIFF_DOUBLE ||
                    type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
  const bool is_signed =
      type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
  if (real) return size == 8 ? Show(as(double{})) : Show(as(float{}));
  if (size == 2)
    return is_signed ? Show(int64_t{as(int16_t{})}) : Show(as(uint16_t{}));
  if (size == 4)
    return is_signed ? Show(int64_t{as(int32_t{})}) : Show(as(uint32_t{}));
  if (size == 8) return is_signed ? Show(as(int64_t{})) : Show(as(uint64_t{}));
  return "?";
}

Value Listed(const TIFFField* field, const void* data, size_t count) {
  const TIFFDataType type = TIFFFieldDataType(field);
  const int size = TIFFFieldSetGetSize(field);
  Value v;
  if (type == TIFF_ASCII) {
    const std::string_view text(static_cast<const char*>(data), count);
    v = Bytes(text.data(), text.size());
    v.shown = Quoted(text.substr(0, text.find('\0')));
  } else if (type == TIFF_BYTE || type == TIFF_SBYTE ||
             type == TIFF_UNDEFINED || size < 2 || count > kShownValues) {
    v = Bytes(data, count * static_cast<size_t>(size));
    if (size > 1) v.shown = std::to_string(count) + " values";
  } else {
    v = Bytes(data, count * static_cast<size_t>(size));
    v.shown.clear();
    for (size_t i = 0; i < count; ++i)
      v.shown +=
          (i ? " " : "") + ShowElement(type, size, v.bytes.data() + i * size);
  }
  v.type = type;
  return v;
}

Value ReadCounted(TIFF* tif, const TIFFField* field) {
  const uint32_t tag = TIFFFieldTag(field);
  void* data = nullptr;
  uint32_t count = 0;
  uint16_t short_count = 0;
  const bool wide = TIFFFieldSetGetCountSize(field) == 4;
  const int got = wide ? TIFFGetField(tif, tag, &count, &data)
                       : TIFFGetField(tif, tag, &short_count, &data);
  if (got != 1 || data == nullptr) return {};
  return Listed(field, data, wide ? count : short_count);
}

// Without a passed count libtiff stores as many values as the field's write
// count says (one per sample for TIFF_SPP), and hands out a pointer unless
// that is a single number. Strings are stored up to their first NUL.
Value ReadUncounted(TIFF* tif, const TIFFField* field) {
  const uint32_t tag = TIFFFieldTag(field);
  void* data = nullptr;
  if (TIFFFieldDataType(field) == TIFF_ASCII) {
    if (TIFFGetField(tif, tag, &data) != 1 || data == nullptr) return {};
    return Listed(field, data, std::strlen(static_cast<const char*>(data)) + 1);
  }
  const int write_count = TIFFFieldWriteCount(field);
  const int read_count = TIFFFieldReadCount(field);
  uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const size_t stored = write_count == TIFF_SPP ? samples
                        : write_count > 1 ? static_cast<size_t>(write_count)
                                          : 1;
  const bool variable = read_count == TIFF_VARIABLE ||
                        read_count == TIFF_VARIABLE2 || read_count == TIFF_SPP;
  if (variable || stored > 1) {
    if (TIFFGetField(tif, tag, &data) != 1 || data == nullptr) return {};
    return Listed(field, data, stored);
  }
  alignas(8) char scalar[8] = {};
  if (TIFFGetField(tif, tag, scalar) != 1) return {};
  return Listed(field, scalar, 1);
}

// Reads a tag TIFFGetTagListEntry names, following the calling convention
// libtiff 4.5 uses for such tags.
Value ReadListed(TIFF* tif, uint32_t tag) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldSetGetSize(field) <= 0 ||
      TIFFFieldSetGetSize(field) > 8)
    return {};
  return TIFFFieldPassCount(field) ? ReadCounted(tif, field)
                                   : ReadUncounted(tif, field);
}

std::string Label(TIFF* tif, uint32_t tag, const char* name) {
  const std::string number = std::to_string(tag);
  if (name != nullptr) return std::string(name) + " (" + number + ")";
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldIsAnonymous(field)) return "tag " + number;
  return std::string(TIFFFieldName(field)) + " (" + number + ")";
}

std::string Difference(const std::string& label, const Value& expected,
                       const Value& actual) {
  if (expected.present == actual.present && expected.type == actual.type &&
      expected.bytes == actual.bytes)
    return {};
  auto describe = [](const Value& v) {
    return v.present ? v.shown : std::string("absent");
  };
  std::string text =
      label + ": input " + describe(expected) + ", output " + describe(actual);
  if (expected.present && actual.present && expected.type != actual.type) {
    text += " (TIFF types " + std::to_string(expected.type) + " and " +
            std::to_string(actual.type) + ")";
  } else if (describe(expected) == describe(actual)) {
    text += " (contents differ)";
  }
  return text;
}

uint16_t CompressionOf(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  return compression;
}

Mode ModeFor(TIFF* expected, TIFF* actual) {
  const uint16_t compression = CompressionOf(expected);
  // Whatever kept the codec also kept the encoded data, so compare that.
  if (compression == CompressionOf(actual)) return Mode::Copied;
  switch (compression) {
    case COMPRESSION_OJPEG:
      return Mode::OldJpeg;
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
      return Mode::Recoded;
    default:
      return Mode::Copied;
  }
}

bool IsCompared(const KnownField& field, Mode mode, bool tiled) {
  if ((field.group == Group::Strips && tiled) ||
      (field.group == Group::Tiles && !tiled))
    return false;
  switch (mode) {
    case Mode::Copied:
      return true;
    // The predictor belongs to whatever codec the output chose.
    case Mode::Recoded:
      return field.tag != TIFFTAG_COMPRESSION && field.tag != TIFFTAG_PREDICTOR;
    case Mode::OldJpeg:
      return field.group == Group::Picture;
  }
  return true;
}

bool IsLossless(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      return true;
    default:
      return false;
  }
}

std::string CheckRecodedCompression(TIFF* expected, TIFF* actual) {
  const uint16_t output = CompressionOf(actual);
  if (IsLossless(output)) return {};
  return "Compression (259): input " + std::to_string(CompressionOf(expected)) +
         " cannot be written and needs a lossless codec, output " +
         std::to_string(output);
}

// Tags that only locate data inside the file, or number the page within it,
// differ legitimately between a source and its copy. The copier keeps its
// own list (IsStructureTag in copier/fields.cpp) on purpose: this one is
// the checker's independent word on what may differ, so a tag wrongly left
// out by the copier is caught here instead of being excused by the same
// list.
bool IsFileStructure(uint32_t tag) {
  switch (tag) {
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_SUBIFD:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case TIFFTAG_JPEGQTABLES:
    case TIFFTAG_JPEGDCTABLES:
    case TIFFTAG_JPEGACTABLES:
    case TIFFTAG_PAGENUMBER:
    case 400:  // GlobalParametersIFD
      return true;
    default:
      return false;
  }
}

bool IsKnown(uint32_t tag) {
  return std::any_of(std::begin(kKnownFields), std::end(kKnownFields),
                     [tag](const KnownField& f) { return f.tag == tag; });
}

std::vector<uint32_t> ListedTags(TIFF* expected, TIFF* actual) {
  std::vector<uint32_t> tags;
  for (TIFF* tif : {expected, actual}) {
    const int count = TIFFGetTagListCount(tif);
    for (int i = 0; i < count; ++i) {
      const uint32_t tag = TIFFGetTagListEntry(tif, i);
      if (std::find(tags.begin(), tags.end(), tag) == tags.end())
        tags.push_back(tag);
    }
  }
  return tags;
}

// An 8-byte number of a BigTIFF input in its 4-byte kind in a classic
// output, which has no 8-byte types. libtiff holds the two in values of
// other sizes; the stored entries compare their numbers.
bool Narrowed(TIFF* expected, TIFF* actual, const Value& in, const Value& out) {
  return TIFFIsBigTIFF(expected) && !TIFFIsBigTIFF(actual) && in.present &&
         out.present && in.type != out.type &&
         NarrowType(static_cast<uint16_t>(in.type)) == out.type;
}

std::string CompareListedFields(TIFF* expected, TIFF* actual) {
  for (uint32_t tag : ListedTags(expected, actual)) {
    if (IsFileStructure(tag) || IsKnown(tag)) continue;
    TIFF* named = TIFFFindField(expected, tag, TIFF_ANY) ? expected : actual;
    // Pointers to directories are compared where they lead.
    const TIFFDataType type =
        TIFFFieldDataType(TIFFFindField(named, tag, TIFF_ANY));
    if (type == TIFF_IFD || type == TIFF_IFD8) continue;
    const Value in = ReadListed(expected, tag);
    const Value out = ReadListed(actual, tag);
    if (Narrowed(expected, actual, in, out)) continue;
    std::string d = Difference(Label(named, tag, nullptr), in, out);
    if (!d.empty()) return d;
  }
  return {};
}

// What kind of page each is: its layout, and for a page written in another
// encoding, whether that one is lossless.
std::string CompareKind(TIFF* expected, TIFF* actual, Mode mode) {
  const bool tiled = TIFFIsTiled(expected) != 0;
  if (mode != Mode::OldJpeg && tiled != (TIFFIsTiled(actual) != 0)) {
    return tiled ? "layout: input page is tiled, output page is stripped"
                 : "layout: input page is stripped, output page is tiled";
  }
  if (mode != Mode::Copied) return CheckRecodedCompression(expected, actual);
  return {};
}

// The fields as libtiff hands them over.
std::string CompareFields(TIFF* expected, TIFF* actual, Mode mode) {
  const bool tiled = TIFFIsTiled(expected) != 0;
  for (const KnownField& field : kKnownFields) {
    if (!IsCompared(field, mode, tiled)) continue;
    std::string d =
        Difference(Label(expected, field.tag, field.name),
                   ReadKnown(expected, field), ReadKnown(actual, field));
    if (!d.empty()) return d;
  }
  return CompareListedFields(expected, actual);
}

// The strips or tiles of a page, as libtiff decodes them.
struct Chunks {
  bool tiled;
  uint32_t count;
  uint64_t size;
  const char* unit;
};

Chunks ChunksOf(TIFF* tif) {
  if (TIFFIsTiled(tif))
    return {true, TIFFNumberOfTiles(tif), TIFFTileSize64(tif), "tile"};
  return {false, TIFFNumberOfStrips(tif), TIFFStripSize64(tif), "strip"};
}

tmsize_t ReadChunk(TIFF* tif, const Chunks& chunks, uint32_t index,
                   std::vector<unsigned char>& buffer) {
  const auto size = static_cast<tmsize_t>(buffer.size());
  return chunks.tiled ? TIFFReadEncodedTile(tif, index, buffer.data(), size)
                      : TIFFReadEncodedStrip(tif, index, buffer.data(), size);
}

std::string CheckChunkSize(const Chunks& chunks, const char* side) {
  if (chunks.size == 0)
    return std::string(side) + " " + chunks.unit + " size cannot be computed";
  if (chunks.size > kMaxBufferBytes) {
    return std::string(side) + " " + chunks.unit + " of " +
           std::to_string(chunks.size) +
           " bytes exceeds the 1 GiB comparison limit";
  }
  return {};
}

std::string FirstByteDifference(const std::string& where,
                                const std::vector<unsigned char>& expected,
                                const std::vector<unsigned char>& actual,
                                size_t length) {
  const auto mismatch = std::mismatch(
      expected.begin(), expected.begin() + static_cast<ptrdiff_t>(length),
      actual.begin());
  if (mismatch.first == expected.begin() + static_cast<ptrdiff_t>(length))
    return {};
  char text[80];
  std::snprintf(
      text, sizeof text, ": byte %td differs (input 0x%02x, output 0x%02x)",
      mismatch.first - expected.begin(), *mismatch.first, *mismatch.second);
  return where + text;
}

std::string CompareChunk(const Chunks& chunks, uint32_t index,
                         tmsize_t expected_size, tmsize_t actual_size,
                         const std::vector<unsigned char>& expected,
                         const std::vector<unsigned char>& actual) {
  const std::string where =
      std::string(chunks.unit) + " " + std::to_string(index);
  if (actual_size < 0) return where + ": the output's cannot be decoded";
  if (expected_size != actual_size) {
    return where + ": input decodes to " + std::to_string(expected_size) +
           " bytes, output to " + std::to_string(actual_size);
  }
  return FirstByteDifference(where, expected, actual,
                             static_cast<size_t>(expected_size));
}

// A damaged input strip is noted but does not stop the walk: a real
// difference further on matters more than the damage.
std::string CompareEncodedPixels(TIFF* expected, TIFF* actual) {
  const Chunks in = ChunksOf(expected);
  const Chunks out = ChunksOf(actual);
  if (in.count != out.count) {
    return std::string(in.unit) + " count: input " + std::to_string(in.count) +
           ", output " + std::to_string(out.count);
  }
  if (std::string d = CheckChunkSize(in, "input"); !d.empty()) return d;
  if (std::string d = CheckChunkSize(out, "output"); !d.empty()) return d;
  std::vector<unsigned char> in_buffer(in.size);
  std::vector<unsigned char> out_buffer(out.size);
  std::string unreadable;
  for (uint32_t i = 0; i < in.count; ++i) {
    const tmsize_t in_size = ReadChunk(expected, in, i, in_buffer);
    const tmsize_t out_size = ReadChunk(actual, out, i, out_buffer);
    if (in_size < 0) {
      if (unreadable.empty()) {
        unreadable = std::string("unreadable input: ") + in.unit + " " +
                     std::to_string(i) + " cannot be decoded" +
                     (out_size < 0 ? " (nor can the output's)"
                                   : " (yet the output's can)");
      }
      continue;
    }
    if (std::string d =
            CompareChunk(in, i, in_size, out_size, in_buffer, out_buffer);
        !d.empty())
      return d;
  }
  return unreadable;
}

bool ReadRgba(TIFF* tif, uint32_t width, uint32_t height,
              std::vector<uint32_t>& raster) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return false;
  return TIFFReadRGBAImageOriented(tif, width, height, raster.data(),
                                   ORIENTATION_TOPLEFT, 1) == 1;
}

// Old-style JPEG decodes differently through its raw and RGBA paths; the RGBA
// rendering is the one both sides can agree on.
std::string CompareRgbaPixels(TIFF* expected, TIFF* actual) {
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(expected, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(expected, TIFFTAG_IMAGELENGTH, &height);
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels == 0 || pixels * 4 > kMaxBufferBytes) {
    return "RGBA image of " + std::to_string(width) + "x" +
           std::to_string(height) + " cannot be compared";
  }
  std::vector<uint32_t> in_raster(pixels);
  if (!ReadRgba(expected, width, height, in_raster))
    return "unreadable input: the page cannot be read as RGBA";
  std::vector<uint32_t> out_raster(pixels);
  if (!ReadRgba(actual, width, height, out_raster))
    return "the output page cannot be read as RGBA";
  const auto mismatch =
      std::mismatch(in_raster.begin(), in_raster.end(), out_raster.begin());
  if (mismatch.first == in_raster.end()) return {};
  const auto at = static_cast<uint64_t>(mismatch.first - in_raster.begin());
  char text[120];
  std::snprintf(text, sizeof text,
                "RGBA pixel (%" PRIu64 ", %" PRIu64
                ") differs (input 0x%08" PRIx32 ", output 0x%08" PRIx32 ")",
                at % width, at / width, *mismatch.first, *mismatch.second);
  return text;
}

// A difference found inside one of the page's own directories, named by where
// it was found; a damaged input stays recognisable by its leading words.
std::string Within(const std::string& where, const std::string& difference) {
  if (difference.empty()) return {};
  if (difference.rfind(kUnreadable, 0) == 0)
    return std::string(kUnreadable) + where + ": " +
           difference.substr(kUnreadable.size());
  return where + ": " + difference;
}

// Reads the directory at `offset`, and leaves the file there.
bool Select(TIFF* tif, uint64_t offset) {
  return TIFFSetSubDirectory(tif, offset) == 1;
}

// ---- The directories a page owns, compared as their files store them ----
// The checker follows pointers by its own list, not the programs'.

constexpr uint16_t kGlobalParametersIfd = 400;

bool IsPointer(const RawEntry& entry) {
  if (entry.type == TIFF_IFD || entry.type == TIFF_IFD8) return true;
  const bool offsets = entry.type == TIFF_LONG || entry.type == TIFF_LONG8;
  switch (entry.tag) {
    case TIFFTAG_SUBIFD:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
    case kGlobalParametersIfd:
      return offsets;
    default:
      return false;
  }
}

size_t ValueSize(uint16_t type) {
  switch (type) {
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
      return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 1;
  }
}

// The kind of value an entry holds whatever width a file gives it: LONG
// and LONG8, IFD and IFD8, SHORT byte counts widened.
uint16_t Kind8(uint16_t type) {
  switch (type) {
    case TIFF_LONG:
      return TIFF_LONG8;
    case TIFF_SLONG:
      return TIFF_SLONG8;
    case TIFF_IFD:
      return TIFF_IFD8;
    default:
      return type;
  }
}

// An entry's values as unsigned numbers; signed ones keep their bits.
std::vector<uint64_t> NumbersOf(const RawFile& file, const RawEntry& entry) {
  const size_t size = ValueSize(entry.type);
  std::vector<uint64_t> numbers;
  if (entry.count > kMaxBufferBytes / size) return numbers;
  for (uint64_t i = 0; i < entry.count; ++i) {
    std::optional<uint64_t> n =
        file.ReadNumber(entry.value_at + i * size, size);
    if (!n) return {};
    if (entry.type == TIFF_SLONG && (*n & 0x80000000u))
      *n |= 0xFFFFFFFF00000000u;
    numbers.push_back(*n);
  }
  return numbers;
}

// An entry's value bytes with every number in little-endian order, so that
// files of either byte order compare alike.
std::optional<std::vector<uint8_t>> BytesOf(const RawFile& file,
                                            const RawEntry& entry) {
  const size_t size = ValueSize(entry.type);
  const size_t unit =
      entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL ? 4 : size;
  if (entry.count > kMaxBufferBytes / size) return std::nullopt;
  std::vector<uint8_t> bytes(entry.count * size);
  if (!file.Read(entry.value_at, bytes.data(), bytes.size()))
    return std::nullopt;
  if (file.big_endian() && unit > 1)
    for (size_t i = 0; i + unit <= bytes.size(); i += unit)
      std::reverse(bytes.begin() + i, bytes.begin() + i + unit);
  return bytes;
}

// The values of a maker note's own directory, each read where its offset
// says, counted from the start of the file or of the note, whichever keeps
// it inside the note; nothing when the note holds no such directory.
std::optional<std::vector<std::string>> MakerNoteValues(
    const std::vector<uint8_t>& note, uint64_t note_at, bool big_endian) {
  const auto number = [&](size_t at, size_t size) {
    uint64_t n = 0;
    for (size_t b = 0; b < size; ++b)
      n |= uint64_t{note[at + b]} << (8 * (big_endian ? size - 1 - b : b));
    return n;
  };
  const bool named =
      note.size() > 2 && std::isalpha(note[0]) && std::isalpha(note[1]);
  for (size_t start = 0; start <= (named ? 24u : 0u); ++start) {
    if (start + 2 > note.size()) break;
    const uint64_t count = number(start, 2);
    if (count == 0 || count > 512 || start + 2 + count * 12 > note.size())
      continue;
    std::vector<std::string> values;
    for (uint64_t i = 0; i < count; ++i) {
      const size_t entry = start + 2 + i * 12;
      const auto type = static_cast<uint16_t>(number(entry + 2, 2));
      if (type == 0 || type > TIFF_IFD) break;
      const uint64_t size = number(entry + 4, 4) * ValueSize(type);
      if (size <= 4) {
        values.emplace_back(note.begin() + entry + 8,
                            note.begin() + entry + 8 + size);
        continue;
      }
      const uint64_t offset = number(entry + 8, 4);
      uint64_t inside = UINT64_MAX;
      if (offset >= note_at && offset - note_at + size <= note.size())
        inside = offset - note_at;
      else if (offset + size <= note.size())
        inside = offset;
      if (inside == UINT64_MAX) break;
      values.emplace_back(note.begin() + inside, note.begin() + inside + size);
    }
    if (values.size() == count) return values;
  }
  return std::nullopt;
}

std::string CompareMakerNote(const RawFile& in, const RawEntry& a,
                             const RawFile& out, const RawEntry& b) {
  std::vector<uint8_t> in_note(a.count);
  std::vector<uint8_t> out_note(b.count);
  if (a.count > kMaxBufferBytes || a.count != b.count ||
      !in.Read(a.value_at, in_note.data(), in_note.size()) ||
      !out.Read(b.value_at, out_note.data(), out_note.size()))
    return "the maker note differs in size or cannot be read";
  const auto in_values = MakerNoteValues(in_note, a.value_at, in.big_endian());
  if (!in_values)
    return in_note == out_note ? "" : "the maker note's bytes differ";
  const auto out_values =
      MakerNoteValues(out_note, b.value_at, out.big_endian());
  if (!out_values || *out_values != *in_values)
    return "the maker note's values are not where its offsets say";
  return {};
}

// What a reader meets behind a pointer: the length of the chain behind
// each of its values, each directory counted once.
std::vector<size_t> ChainLengths(const RawFile& file,
                                 const std::vector<uint64_t>& heads) {
  std::vector<size_t> lengths;
  for (uint64_t offset : heads) {
    std::unordered_set<uint64_t> seen;
    size_t length = 0;
    while (offset != 0 && seen.insert(offset).second && length < 65536) {
      const std::optional<RawDirectory> d = file.ReadDirectory(offset);
      if (!d) break;
      ++length;
      offset = d->next;
    }
    lengths.push_back(length);
  }
  return lengths;
}

std::string ShowChains(const std::vector<size_t>& lengths) {
  std::string shown;
  for (size_t length : lengths)
    shown += (shown.empty() ? "" : "+") + std::to_string(length);
  return shown;
}

std::string TagName(uint16_t tag) {
  switch (tag) {
    case TIFFTAG_SUBIFD:
      return "SubIFD";
    case TIFFTAG_EXIFIFD:
      return "EXIF";
    case TIFFTAG_GPSIFD:
      return "GPS";
    case TIFFTAG_INTEROPERABILITYIFD:
      return "interoperability";
    default:
      return "Tag " + std::to_string(tag);
  }
}

class OwnedComparison {
 public:
  OwnedComparison(TIFF* expected, TIFF* actual)
      : expected_(expected), actual_(actual), in_(expected), out_(actual) {}

  // Compares the pointers of the two pages' own directories and all they
  // lead to.
  std::string Pages(uint64_t in_page, uint64_t out_page) {
    const std::optional<RawDirectory> a = in_.ReadDirectory(in_page);
    const std::optional<RawDirectory> b = out_.ReadDirectory(out_page);
    if (!a) return "unreadable input: the page's directory";
    if (!b) return "the output page's directory cannot be read";
    on_path_.insert(in_page);
    return Pointers(*a, *b, "");
  }

 private:
  std::string Pointers(const RawDirectory& a, const RawDirectory& b,
                       const std::string& where) {
    std::vector<const RawEntry*> in_pointers;
    std::vector<const RawEntry*> out_pointers;
    for (const RawEntry& e : a.entries)
      if (IsPointer(e)) in_pointers.push_back(&e);
    for (const RawEntry& e : b.entries)
      if (IsPointer(e)) out_pointers.push_back(&e);
    for (const RawEntry* e : in_pointers) {
      const auto match =
          std::find_if(out_pointers.begin(), out_pointers.end(),
                       [e](const RawEntry* o) { return o->tag == e->tag; });
      const std::string name = where + TagName(e->tag);
      if (match == out_pointers.end())
        return name + ": input present, output absent";
      if (Kind8((*match)->type) != Kind8(e->type))
        return name + ": type " + std::to_string(e->type) + " came out as " +
               std::to_string((*match)->type);
      if (std::string d = Pointed(*e, **match, name); !d.empty()) return d;
    }
    for (const RawEntry* o : out_pointers) {
      const bool known =
          std::any_of(in_pointers.begin(), in_pointers.end(),
                      [o](const RawEntry* e) { return e->tag == o->tag; });
      if (!known)
        return where + TagName(o->tag) + ": input absent, output present";
    }
    return {};
  }

  std::string Pointed(const RawEntry& a, const RawEntry& b,
                      const std::string& name) {
    const std::vector<uint64_t> in_heads = NumbersOf(in_, a);
    const std::vector<uint64_t> out_heads = NumbersOf(out_, b);
    if (in_heads.size() != out_heads.size())
      return name + ": input " + std::to_string(in_heads.size()) +
             " pointers, output " + std::to_string(out_heads.size());
    const std::vector<size_t> in_chains = ChainLengths(in_, in_heads);
    const std::vector<size_t> out_chains = ChainLengths(out_, out_heads);
    if (in_chains != out_chains)
      return name + ": input chains of " + ShowChains(in_chains) +
             " directories, output " + ShowChains(out_chains);
    for (size_t i = 0; i < in_heads.size(); ++i) {
      const std::string where =
          name + (in_heads.size() > 1 ? " " + std::to_string(i + 1) : "");
      if (std::string d = Chain(in_heads[i], out_heads[i], where); !d.empty())
        return d;
    }
    return {};
  }

  // A directory and the chain behind it, side by side.
  std::string Chain(uint64_t in_offset, uint64_t out_offset,
                    const std::string& where) {
    std::vector<uint64_t> walked;
    std::string d;
    for (size_t place = 1; in_offset != 0 && d.empty(); ++place) {
      const std::string here =
          place == 1 ? where : where + " chained " + std::to_string(place);
      if (on_path_.count(in_offset) != 0) {
        d = "unreadable input: " + here + " leads back into itself (a loop)";
        break;
      }
      const auto paired = pairs_.find(in_offset);
      if (paired != pairs_.end()) {
        if (paired->second != out_offset)
          d = here + ": a directory shared in the input came out twice";
        break;
      }
      pairs_.emplace(in_offset, out_offset);
      on_path_.insert(in_offset);
      walked.push_back(in_offset);
      const std::optional<RawDirectory> a = in_.ReadDirectory(in_offset);
      const std::optional<RawDirectory> b = out_.ReadDirectory(out_offset);
      if (!a) {
        d = "unreadable input: " + here + " cannot be read";
      } else if (!b) {
        d = here + ": the output's cannot be read";
      } else {
        d = Directory(*a, *b, in_offset, out_offset, here + ": ");
        in_offset = a->next;
        out_offset = b->next;
      }
    }
    for (const uint64_t offset : walked) on_path_.erase(offset);
    return d;
  }

  std::string Directory(const RawDirectory& a, const RawDirectory& b,
                        uint64_t in_offset, uint64_t out_offset,
                        const std::string& where) {
    std::vector<const RawEntry*> left;
    for (const RawEntry& e : b.entries) left.push_back(&e);
    for (const RawEntry& e : a.entries) {
      if (e.tag == TIFFTAG_FREEOFFSETS || e.tag == TIFFTAG_FREEBYTECOUNTS ||
          IsPointer(e))
        continue;
      const auto match = std::find_if(left.begin(), left.end(), [&](auto* o) {
        return o != nullptr && o->tag == e.tag;
      });
      const std::string label = where + "Tag " + std::to_string(e.tag);
      if (match == left.end()) return label + ": input present, output absent";
      if (std::string d = Entry(e, **match, label); !d.empty()) return d;
      *match = nullptr;
    }
    for (const RawEntry* o : left)
      if (o != nullptr && !IsPointer(*o) && o->tag != TIFFTAG_FREEOFFSETS &&
          o->tag != TIFFTAG_FREEBYTECOUNTS)
        return where + "Tag " + std::to_string(o->tag) +
               ": input absent, output present";
    if (std::string d = Pointers(a, b, where); !d.empty()) return d;
    return Pixels(a, in_offset, out_offset, where);
  }

  std::string Entry(const RawEntry& a, const RawEntry& b,
                    const std::string& label) {
    if (a.count != b.count)
      return label + ": count " + std::to_string(a.count) + " came out as " +
             std::to_string(b.count);
    const bool offsets_or_counts =
        a.tag == TIFFTAG_STRIPOFFSETS || a.tag == TIFFTAG_TILEOFFSETS ||
        a.tag == TIFFTAG_STRIPBYTECOUNTS || a.tag == TIFFTAG_TILEBYTECOUNTS ||
        a.tag == TIFFTAG_JPEGIFOFFSET;
    const bool narrowed =
        !out_.big() && a.type != b.type && Kind8(b.type) == a.type;
    if (!offsets_or_counts && !narrowed && a.type != b.type)
      return label + ": type " + std::to_string(a.type) + " came out as " +
             std::to_string(b.type);
    // Where the image data went says nothing; the pixels are compared.
    if (a.tag == TIFFTAG_STRIPOFFSETS || a.tag == TIFFTAG_TILEOFFSETS ||
        a.tag == TIFFTAG_JPEGIFOFFSET)
      return {};
    if (a.tag == EXIFTAG_MAKERNOTE && a.type == TIFF_UNDEFINED)
      return Within(label, CompareMakerNote(in_, a, out_, b));
    if (offsets_or_counts || narrowed || a.type == TIFF_SHORT ||
        a.type == TIFF_LONG || a.type == TIFF_LONG8 || a.type == TIFF_SLONG ||
        a.type == TIFF_SLONG8)
      return NumbersOf(in_, a) == NumbersOf(out_, b)
                 ? ""
                 : label + ": the values differ";
    const auto in_bytes = BytesOf(in_, a);
    if (!in_bytes) return "unreadable input: " + label + " cannot be read";
    return in_bytes == BytesOf(out_, b) ? "" : label + ": the values differ";
  }

  // The image data of a directory holding an image, decoded as libtiff
  // reads it.
  std::string Pixels(const RawDirectory& a, uint64_t in_offset,
                     uint64_t out_offset, const std::string& where) {
    const bool image =
        std::any_of(a.entries.begin(), a.entries.end(), [](const RawEntry& e) {
          return e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_TILEOFFSETS;
        });
    if (!image) return {};
    moved_ = true;
    if (!Select(expected_, in_offset))
      return "unreadable input: " + where + "it cannot be read by libtiff";
    if (!Select(actual_, out_offset))
      return where + "the output's cannot be read by libtiff";
    std::string d = CompareEncodedPixels(expected_, actual_);
    return d.empty() ? d : Within(where.substr(0, where.size() - 2), d);
  }

 public:
  bool moved() const { return moved_; }

 private:
  TIFF* expected_;
  TIFF* actual_;
  RawFile in_;
  RawFile out_;
  std::map<uint64_t, uint64_t> pairs_;    // input directory: its output
  std::unordered_set<uint64_t> on_path_;  // input directories being compared
  bool moved_ = false;                    // libtiff left the pages
};

// The directories a page owns besides its own. Comparing their pixels
// moves both files off their pages, so both are put back on them.
std::string CompareOwnedDirectories(TIFF* expected, TIFF* actual) {
  const uint64_t in_page = TIFFCurrentDirOffset(expected);
  const uint64_t out_page = TIFFCurrentDirOffset(actual);
  OwnedComparison comparison(expected, actual);
  std::string d = comparison.Pages(in_page, out_page);
  if (comparison.moved() &&
      (!Select(expected, in_page) || !Select(actual, out_page)))
    return "the page cannot be read again";
  return d;
}

// ---- The page's own directory, entry for entry as the files store it ----
// libtiff hands a field over as it understands it: through it a SHORT width
// looks like a LONG one, 1/3 like 2/6, a text like the same text with a
// padding NUL less, and what it ignores or finds twice is gone. Here each
// entry is taken as stored, its numbers put in this machine's byte order
// and nothing else.

// PageNumber keeps the place in 16 bits: a page past this one has none.
constexpr uint64_t kLastNumberedPlace = UINT16_MAX;

// Texts up to this length are shown whole, so that a lost NUL shows.
constexpr size_t kShownText = 64;

// Where the strips or tiles lie and how long they are: they move with the
// blocks, and any unsigned width holds them.
bool IsBlockTag(uint16_t tag) {
  return tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
         tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS;
}

// What says how the samples are encoded. None of it holds for a page
// written in another encoding, whose strips are also cut to suit that one.
bool IsEncodingTag(uint16_t tag) {
  if (tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES) return true;
  switch (tag) {
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEDEPTH:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_SAMPLEFORMAT:
    case TIFFTAG_YCBCRCOEFFICIENTS:
    case TIFFTAG_YCBCRSUBSAMPLING:
    case TIFFTAG_YCBCRPOSITIONING:
    case TIFFTAG_REFERENCEBLACKWHITE:
    case TIFFTAG_COLORMAP:
    case TIFFTAG_TRANSFERFUNCTION:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_INKNAMES:
    case TIFFTAG_NUMBEROFINKS:
    case TIFFTAG_JPEGTABLES:
      return true;
    default:
      return false;
  }
}

// How an input entry may come out.
enum class Rule {
  Stored,     // type, count and values as stored
  Blocks,     // where the blocks lie: any unsigned width, the same count
  Pointer,    // to directories the page owns: see CompareOwnedDirectories
  Rewritten,  // the page's place and JPEGInterchangeFormat: new in each file
};

Rule RuleFor(const RawEntry& entry) {
  if (IsBlockTag(entry.tag)) return Rule::Blocks;
  if (PointsToOwnedDirectory(entry.tag, entry.type)) return Rule::Pointer;
  if (entry.tag == TIFFTAG_PAGENUMBER || entry.tag == TIFFTAG_JPEGIFOFFSET)
    return Rule::Rewritten;
  return Rule::Stored;
}

// `narrowing`: a BigTIFF input written as a classic file, which has no
// 8-byte types.
bool TypeKept(Rule rule, uint16_t in, uint16_t out, bool narrowing) {
  switch (rule) {
    case Rule::Blocks:
      return out == TIFF_SHORT || out == TIFF_LONG || out == TIFF_LONG8;
    default:
      return in == out || (narrowing && out == NarrowType(in));
  }
}

bool IsSigned(uint16_t type) {
  return type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG ||
         type == TIFF_SRATIONAL || type == TIFF_SLONG8;
}

// A signed number of `bytes` bytes carried to 64 bits with its sign.
uint64_t WithSign(uint64_t number, size_t bytes) {
  const size_t shift = 64 - 8 * bytes;
  return static_cast<uint64_t>(static_cast<int64_t>(number << shift) >> shift);
}

// Whether the entry's values lie inside the file; those that fit in the
// entry always do.
bool WithinFile(const RawFile& file, const RawEntry& entry) {
  const size_t size = TypeSize(entry.type);
  if (size == 0 || entry.count <= file.FieldSize() / size) return true;
  const uint64_t end = file.Size();
  return entry.count <= end / size &&
         entry.value_at <= end - entry.count * size;
}

// An entry's values as numbers of the unit that turns around between byte
// orders (the two halves of a rational apart), signed ones carried to 64
// bits, so that an 8-byte number and the same number in the 4-byte kind
// compare alike. Of a type TIFF does not define no one knows the size, so
// the first `field_bytes` of its value field are taken as they are.
std::optional<std::vector<uint64_t>> StoredUnits(const RawFile& file,
                                                 const RawEntry& entry,
                                                 size_t field_bytes) {
  const size_t size = TypeSize(entry.type);
  if (size == 0)
    return std::vector<uint64_t>(entry.field.begin(),
                                 entry.field.begin() + field_bytes);
  if (!WithinFile(file, entry) || entry.count > kMaxBufferBytes / size)
    return std::nullopt;
  std::vector<uint8_t> bytes(entry.count * size);
  if (bytes.size() <= file.FieldSize()) {
    std::copy_n(entry.field.begin(), bytes.size(), bytes.begin());
  } else if (!file.Read(entry.value_at, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  const size_t unit = SwapUnit(entry.type);
  std::vector<uint64_t> units(bytes.size() / unit);
  for (size_t i = 0; i < units.size(); ++i) {
    const uint64_t number =
        unit == 1 ? bytes[i] : file.Number(bytes.data() + i * unit, unit);
    units[i] = IsSigned(entry.type) ? WithSign(number, unit) : number;
  }
  return units;
}

std::string ShowSigned(uint64_t number) {
  return std::to_string(static_cast<int64_t>(number));
}

// Element `at` of values read by StoredUnits, as its type reads.
std::string ShowStored(uint16_t type, const std::vector<uint64_t>& units,
                       size_t at) {
  switch (type) {
    case TIFF_RATIONAL:
      return Show(units[2 * at]) + "/" + Show(units[2 * at + 1]);
    case TIFF_SRATIONAL:
      return ShowSigned(units[2 * at]) + "/" + ShowSigned(units[2 * at + 1]);
    case TIFF_FLOAT: {
      const auto bits = static_cast<uint32_t>(units[at]);
      float number;
      std::memcpy(&number, &bits, sizeof number);
      return Show(number);
    }
    case TIFF_DOUBLE: {
      double number;
      std::memcpy(&number, &units[at], sizeof number);
      return Show(number);
    }
    case TIFF_SBYTE:
    case TIFF_SSHORT:
    case TIFF_SLONG:
    case TIFF_SLONG8:
      return ShowSigned(units[at]);
    case TIFF_BYTE:
    case TIFF_SHORT:
    case TIFF_LONG:
    case TIFF_LONG8:
    case TIFF_IFD:
    case TIFF_IFD8:
      return Show(units[at]);
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x",
                    static_cast<unsigned>(units[at]));
      return hex;
    }
  }
}

// A text as stored, its NULs and other unprintable bytes escaped.
std::string QuotedStored(const std::vector<uint64_t>& bytes) {
  std::string shown = "\"";
  for (const uint64_t byte : bytes) {
    const auto c = static_cast<char>(byte);
    if (byte == 0) {
      shown += "\\0";
    } else if (c == '"' || c == '\\') {
      shown += {'\\', c};
    } else if (byte >= ' ' && byte <= '~') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
      shown += hex;
    }
  }
  return shown + "\"";
}

std::string Times(size_t n) {
  if (n == 1) return "once";
  if (n == 2) return "twice";
  return std::to_string(n) + " times";
}

std::string InputAndOutput(const std::string& in, const std::string& out) {
  return in + " in the input, " + out + " in the output";
}

// The first element in which two entries' values differ.
std::string FirstStoredDifference(const std::string& label, uint16_t in_type,
                                  uint16_t out_type,
                                  const std::vector<uint64_t>& in,
                                  const std::vector<uint64_t>& out) {
  if (in.size() != out.size()) return label + ": the values differ";
  const bool fractions = in_type == TIFF_RATIONAL || in_type == TIFF_SRATIONAL;
  const size_t per = fractions ? 2 : 1;
  const auto at = static_cast<size_t>(
      std::mismatch(in.begin(), in.end(), out.begin()).first - in.begin());
  const size_t element = at / per;
  const size_t elements = in.size() / per;
  std::string where;
  if (elements > 1)
    where = (SwapUnit(in_type) <= 1 ? "byte " : "value ") +
            std::to_string(element + 1) + " of " + std::to_string(elements) +
            ": ";
  return label + ": " + where +
         InputAndOutput(ShowStored(in_type, in, element),
                        ShowStored(out_type, out, element));
}

// "tag 256 (ImageWidth)", named as libtiff knows the tag; "tag 65000" for
// one it does not.
std::string StoredLabel(TIFF* expected, TIFF* actual, uint16_t tag) {
  const TIFFField* field = TIFFFindField(expected, tag, TIFF_ANY);
  if (field == nullptr) field = TIFFFindField(actual, tag, TIFF_ANY);
  const std::string label = "tag " + std::to_string(tag);
  if (field == nullptr || TIFFFieldIsAnonymous(field)) return label;
  return label + " (" + TIFFFieldName(field) + ")";
}

// The entries in the order of their tags; a tag stored more than once keeps
// its entries in the order the file has them.
std::vector<RawEntry> ByTag(std::vector<RawEntry> entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
  return entries;
}

// The first real difference, or where there is none the first sign of a
// damaged input: damage met early must not hide a difference met later.
class Findings {
 public:
  // Takes what one check found; true once a real difference is known.
  bool Add(std::string found) {
    if (found.rfind(kUnreadable, 0) == 0) {
      if (unreadable_.empty()) unreadable_ = std::move(found);
    } else if (!found.empty()) {
      difference_ = std::move(found);
    }
    return !difference_.empty();
  }

  std::string Result() const {
    return difference_.empty() ? unreadable_ : difference_;
  }

 private:
  std::string difference_;
  std::string unreadable_;
};

class StoredEntries {
 public:
  StoredEntries(TIFF* expected, TIFF* actual, Mode mode)
      : expected_(expected),
        actual_(actual),
        in_(expected),
        out_(actual),
        mode_(mode),
        place_(TIFFCurrentDirectory(actual)) {}

  // Walks both pages' entries tag by tag.
  std::string Compare() const {
    const std::optional<RawDirectory> a =
        in_.ReadPageDirectory(TIFFCurrentDirOffset(expected_));
    if (!a)
      return std::string(kUnreadable) +
             "the page's directory cannot be read as stored";
    const std::optional<RawDirectory> b =
        out_.ReadPageDirectory(TIFFCurrentDirOffset(actual_));
    if (!b) return "the output page's directory cannot be read as stored";
    const std::vector<RawEntry> in = ByTag(a->entries);
    const std::vector<RawEntry> out = ByTag(b->entries);
    Findings findings;
    auto i = in.begin();
    auto j = out.begin();
    while (i != in.end() || j != out.end()) {
      const uint16_t tag = i == in.end()    ? j->tag
                           : j == out.end() ? i->tag
                                            : std::min(i->tag, j->tag);
      const auto other = [tag](const RawEntry& e) { return e.tag != tag; };
      const auto i_end = std::find_if(i, in.end(), other);
      const auto j_end = std::find_if(j, out.end(), other);
      if (findings.Add(Tag({i, i_end}, {j, j_end}, tag))) break;
      i = i_end;
      j = j_end;
    }
    return findings.Result();
  }

 private:
  std::string Tag(std::span<const RawEntry> a, std::span<const RawEntry> b,
                  uint16_t tag) const {
    if (mode_ != Mode::Copied && IsEncodingTag(tag)) return {};
    const std::string label = StoredLabel(expected_, actual_, tag);
    const auto damaged = [this](const RawEntry& e) {
      return !WithinFile(in_, e);
    };
    if (std::any_of(a.begin(), a.end(), damaged))
      return std::string(kUnreadable) + label +
             ": its values lie past the end of the file";
    if (a.size() != b.size()) return Unpaired(a, b, label);
    for (size_t k = 0; k < a.size(); ++k) {
      const std::string which =
          a.size() == 1 ? label
                        : label + ", entry " + std::to_string(k + 1) + " of " +
                              std::to_string(a.size());
      if (std::string d = Entry(a[k], b[k], which); !d.empty()) return d;
    }
    return {};
  }

  // A tag one page stores more often than the other.
  std::string Unpaired(std::span<const RawEntry> a, std::span<const RawEntry> b,
                       const std::string& label) const {
    if (b.empty() && MayLack(a.front().tag)) return {};
    // A pointer on one side only is told where its directories are
    // compared (CompareOwnedDirectories), by what it leads to.
    const auto pointer = [](const RawEntry& e) {
      return RuleFor(e) == Rule::Pointer;
    };
    if ((a.empty() || b.empty()) && std::all_of(a.begin(), a.end(), pointer) &&
        std::all_of(b.begin(), b.end(), pointer))
      return {};
    if (a.empty()) return label + ": in the output only";
    if (b.empty()) return label + ": in the input only";
    return label + ": stored " +
           InputAndOutput(Times(a.size()), Times(b.size()));
  }

  // Free space is the input's own; a page past kLastNumberedPlace has no
  // place to keep.
  bool MayLack(uint16_t tag) const {
    return tag == TIFFTAG_FREEOFFSETS || tag == TIFFTAG_FREEBYTECOUNTS ||
           (tag == TIFFTAG_PAGENUMBER && place_ > kLastNumberedPlace);
  }

  std::string Entry(const RawEntry& a, const RawEntry& b,
                    const std::string& label) const {
    const Rule rule = RuleFor(a);
    // Their type and count are told with the directories they lead to, by
    // what those are.
    if (rule == Rule::Pointer) return {};
    if (!TypeKept(rule, a.type, b.type, in_.big() && !out_.big()))
      return label + ": type " +
             InputAndOutput(TypeName(a.type), TypeName(b.type));
    if (rule == Rule::Stored && a.type == TIFF_ASCII) return Text(a, b, label);
    if (a.count != b.count) return Count(a, b, label);
    return rule == Rule::Stored ? Values(a, b, label) : std::string();
  }

  std::string Count(const RawEntry& a, const RawEntry& b,
                    const std::string& label) const {
    return label + ": count " +
           InputAndOutput(std::to_string(a.count), std::to_string(b.count));
  }

  // Reads both entries' values; a text when they cannot be read.
  std::string Read(const RawEntry& a, const RawEntry& b,
                   const std::string& label, std::vector<uint64_t>& in,
                   std::vector<uint64_t>& out) const {
    const size_t field = std::min(in_.FieldSize(), out_.FieldSize());
    std::optional<std::vector<uint64_t>> read = StoredUnits(in_, a, field);
    if (!read)
      return std::string(kUnreadable) + label + ": its values cannot be read";
    in = std::move(*read);
    read = StoredUnits(out_, b, field);
    if (!read) return label + ": the output's values cannot be read";
    out = std::move(*read);
    return {};
  }

  std::string Values(const RawEntry& a, const RawEntry& b,
                     const std::string& label) const {
    std::vector<uint64_t> in;
    std::vector<uint64_t> out;
    if (std::string d = Read(a, b, label, in, out); !d.empty()) return d;
    if (in == out) return {};
    return FirstStoredDifference(label, a.type, b.type, in, out);
  }

  // Short texts are shown whole, whatever their counts.
  std::string Text(const RawEntry& a, const RawEntry& b,
                   const std::string& label) const {
    std::vector<uint64_t> in;
    std::vector<uint64_t> out;
    if (std::string d = Read(a, b, label, in, out); !d.empty()) return d;
    if (in == out) return {};
    if (in.size() <= kShownText && out.size() <= kShownText)
      return label + ": " + InputAndOutput(QuotedStored(in), QuotedStored(out));
    if (a.count != b.count) return Count(a, b, label);
    return FirstStoredDifference(label, a.type, b.type, in, out);
  }

  TIFF* expected_;
  TIFF* actual_;
  RawFile in_;
  RawFile out_;
  Mode mode_;
  uint64_t place_;  // of the output page in its file, counted from 0
};

}  // namespace

std::string ComparePages(TIFF* expected, TIFF* actual) {
  if (expected == nullptr || actual == nullptr) return "no page to compare";
  const Mode mode = ModeFor(expected, actual);
  // The directories first, as they cost little to read; the pixels and the
  // directories the page owns cost the most.
  const std::function<std::string()> checks[] = {
      [&] { return CompareKind(expected, actual, mode); },
      [&] { return StoredEntries(expected, actual, mode).Compare(); },
      [&] { return CompareFields(expected, actual, mode); },
      [&] {
        return mode == Mode::OldJpeg ? CompareRgbaPixels(expected, actual)
                                     : CompareEncodedPixels(expected, actual);
      },
      [&] { return CompareOwnedDirectories(expected, actual); },
  };
  Findings findings;
  for (const auto& check : checks)
    if (findings.Add(check())) break;
  return findings.Result();
}
