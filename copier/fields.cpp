#include "fields.h"

#include <algorithm>

#include "customfields.h"
#include "fixedfields.h"

// tools/pagecompare.cpp keeps a list of its own of the tags that may differ
// between a page and its copy, on purpose: the checker must not take its
// word on what may be dropped from the code it checks.
bool IsStructureTag(uint32_t tag) {
  switch (tag) {
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_FREEOFFSETS:
    case TIFFTAG_FREEBYTECOUNTS:
    case TIFFTAG_SUBIFD:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case TIFFTAG_JPEGQTABLES:
    case TIFFTAG_JPEGDCTABLES:
    case TIFFTAG_JPEGACTABLES:
    case TIFFTAG_PAGENUMBER:  // the new file numbers its pages differently
      return true;
    default:
      return false;
  }
}

void CopyFields(TIFF* reader, TIFF* writer,
                std::span<const uint32_t> leave_out) {
  const auto carried = [&](uint32_t tag) {
    return !IsStructureTag(tag) && std::find(leave_out.begin(), leave_out.end(),
                                             tag) == leave_out.end();
  };
  for (uint32_t tag : FixedFieldOrder()) {
    if (carried(tag)) CopyFixedField(reader, writer, tag);
  }
  const int custom_count = TIFFGetTagListCount(reader);
  for (int i = 0; i < custom_count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(reader, i);
    if (carried(tag)) CopyCustomField(reader, writer, tag);
  }
}
