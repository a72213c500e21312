/*
 * For each of the resolution and position pairs, checks whether the stored directory holds each
 * half in a form libtiff reads as one number inside the file. When exactly one half passes, both
 * are unset on the writer and the user is told. A pair where both or neither pass is left as
 * libtiff set it.
 */
#include "pairedfields.h"

#include <algorithm>
#include <array>

#include "tifftypes.h"

namespace {

struct Pair {
  uint16_t first;
  uint16_t second;
  const char* first_name;
  const char* second_name;
};

constexpr std::array kPairs = {
    Pair{TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, "XResolution",
         "YResolution"},
    Pair{TIFFTAG_XPOSITION, TIFFTAG_YPOSITION, "XPosition", "YPosition"},
};

// libtiff reads these as one number, from any numeric type; text,
// undefined bytes, offsets and types it does not know it ignores, and so
// any count but one.
bool ReadableNumber(const RawEntry& entry) {
  switch (entry.type) {
    case TIFF_ASCII:
    case TIFF_UNDEFINED:
    case TIFF_IFD:
    case TIFF_IFD8:
      return false;
    default:
      // Any other type counts only when its size is known and it holds exactly one value; an
      // XResolution stored with a count of 2, for example, is not readable.
      return TypeSize(entry.type) != 0 && entry.count == 1;
  }
}

// Whether the entry's value lies within the file, as libtiff must read it.
bool WithinFile(const RawEntry& entry, const RawFile& file) {
  // Reached only with a count of 1, so the product cannot overflow. A value that fits in the
  // entry's field needs no check; a larger one is checked by subtraction, so that offset plus size
  // never overflows.
  const uint64_t size = TypeSize(entry.type) * entry.count;
  if (size <= file.FieldSize()) return true;
  const uint64_t file_size = file.Size();
  return entry.value_at <= file_size && size <= file_size - entry.value_at;
}

bool Readable(const RawDirectory& stored, const RawFile& file, uint16_t tag) {
  return std::any_of(stored.entries.begin(), stored.entries.end(),
                     [&](const RawEntry& entry) {
                       return entry.tag == tag && ReadableNumber(entry) &&
                              WithinFile(entry, file);
                     });
}

}  // namespace

bool LeaveOutLonePairs(TIFF* writer, const RawFile& input,
                       const RawDirectory& stored, const PageLabel& page,
                       const Report& report) {
  bool whole = true;
  for (const Pair& pair : kPairs) {
    const bool first = Readable(stored, input, pair.first);
    const bool second = Readable(stored, input, pair.second);
    // When both or neither can be read, what libtiff writes matches the file.
    if (first == second) continue;
    TIFFUnsetField(writer, pair.first);
    TIFFUnsetField(writer, pair.second);
    const char* held = first ? pair.first_name : pair.second_name;
    const char* missing = first ? pair.second_name : pair.first_name;
    ShowMessage(report.messages,
                "Page %s holds %s but no %s that can be read, and libtiff "
                "writes the two only together; its %s was left out",
                PageOfFile(page).c_str(), held, missing, held);
    whole = false;
  }
  return whole;
}
