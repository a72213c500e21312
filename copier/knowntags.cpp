#include "knowntags.h"

#include <fcntl.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rawdirectory.h"

namespace {

struct KnownTag {
  uint16_t tag;
  const char* name;  // libtiff keeps the pointer: a literal outlives it
  // The types the tag is defined with; a page that stores it with another
  // is left to libtiff, which then names it as unknown.
  std::array<uint16_t, 2> types;
};

constexpr std::array kKnownTags = {
    // GeoTIFF
    KnownTag{33550, "ModelPixelScaleTag", {TIFF_DOUBLE}},
    KnownTag{33922, "ModelTiepointTag", {TIFF_DOUBLE}},
    KnownTag{34264, "ModelTransformationTag", {TIFF_DOUBLE}},
    KnownTag{34735, "GeoKeyDirectoryTag", {TIFF_SHORT}},
    KnownTag{34736, "GeoDoubleParamsTag", {TIFF_DOUBLE}},
    KnownTag{34737, "GeoAsciiParamsTag", {TIFF_ASCII}},
    // GDAL
    KnownTag{42112, "GDALMetadata", {TIFF_ASCII}},
    KnownTag{42113, "GDALNoData", {TIFF_ASCII}},
    // ImageJ
    KnownTag{50838, "ImageJMetadataByteCounts", {TIFF_LONG}},
    KnownTag{50839, "ImageJMetadata", {TIFF_BYTE, TIFF_UNDEFINED}},
};

const KnownTag* FindKnown(uint16_t tag, uint16_t type) {
  for (const KnownTag& known : kKnownTags) {
    if (known.tag == tag)
      return std::find(known.types.begin(), known.types.end(), type) !=
                     known.types.end()
                 ? &known
                 : nullptr;
  }
  return nullptr;
}

bool Holds(const std::vector<TIFFFieldInfo>& fields, uint16_t tag) {
  return std::any_of(
      fields.begin(), fields.end(),
      [tag](const TIFFFieldInfo& f) { return f.field_tag == tag; });
}

// libtiff reads a tag it knows into the type it was told, whatever the file
// stores: a GeoKeyDirectory stored as LONG would come out as SHORT, or not
// at all. So each tag is registered for the directory being read, with the
// type and count that directory stores, just as libtiff takes an unknown
// tag; only the warning goes. libtiff calls this with every directory it
// sets up, after finding where the directory lies and before reading its
// entries.
void LearnKnownTags(TIFF* tiff) {
  // A writer learns each tag from the page it copies, with that page's type
  // (see customfields.cpp); registered here, the writer would hold every
  // page to one type.
  if (TIFFGetMode(tiff) != O_RDONLY) return;
  const uint64_t offset = TIFFCurrentDirOffset(tiff);
  if (offset == 0) return;  // a directory set up empty, not read
  const std::optional<RawDirectory> directory =
      RawFile(tiff).ReadDirectory(offset);
  if (!directory) return;
  std::vector<TIFFFieldInfo> fields;
  for (const RawEntry& entry : directory->entries) {
    const KnownTag* known = FindKnown(entry.tag, entry.type);
    if (known == nullptr || Holds(fields, entry.tag)) continue;
    fields.push_back({entry.tag, TIFF_VARIABLE2, TIFF_VARIABLE2,
                      static_cast<TIFFDataType>(entry.type), FIELD_CUSTOM, 1, 1,
                      const_cast<char*>(known->name)});
  }
  // libtiff frees what it was given here the next time it sets up a
  // directory, so memory does not grow with the pages read.
  if (!fields.empty())
    TIFFMergeFieldInfo(tiff, fields.data(),
                       static_cast<uint32_t>(fields.size()));
}

}  // namespace

// Not chained to an extender installed before: the programs install no
// other, and calling this twice must not make the extender call itself.
void RegisterKnownTags() { TIFFSetTagExtender(LearnKnownTags); }
