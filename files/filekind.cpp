#include "filekind.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct Signature {
  std::string_view bytes;
  const char* kind;
};

using namespace std::string_view_literals;

// The formats a scan, a photo or a document is most often saved in instead.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, "a PNG image"},
    Signature{"\xFF\xD8\xFF"sv, "a JPEG image"},
    Signature{"%PDF-"sv, "a PDF document"},
    Signature{"%!PS"sv, "a PostScript document"},
    Signature{"GIF87a"sv, "a GIF image"},
    Signature{"GIF89a"sv, "a GIF image"},
    Signature{"\0\0\0\x0CjP  \r\n\x87\n"sv, "a JPEG 2000 image"},
    Signature{"\xFF\x4F\xFF\x51"sv, "a JPEG 2000 image"},
    Signature{"PK\x03\x04"sv, "a ZIP archive"},
    Signature{"\x1F\x8B"sv, "a gzip-compressed file"},
};

// Whether the file holds `bytes` at offset `at`.
bool Holds(std::span<const uint8_t> start, std::string_view bytes, size_t at) {
  return start.size() >= at + bytes.size() &&
         std::equal(
             bytes.begin(), bytes.end(), start.begin() + at,
             [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// "II" and "MM" start every TIFF and BigTIFF file; "EP" and "PE" start the
// MDI files libtiff may read as well.
bool MayBeTiff(std::span<const uint8_t> start) {
  for (std::string_view mark : {"II"sv, "MM"sv, "EP"sv, "PE"sv})
    if (Holds(start, mark, 0)) return true;
  return false;
}

uint32_t LittleEndianWord(std::span<const uint8_t> start, size_t at) {
  return start[at] | start[at + 1] << 8 | start[at + 2] << 16 |
         static_cast<uint32_t>(start[at + 3]) << 24;
}

// "BM" also starts text; a BMP file follows it with reserved zeros and the
// size of one of the known headers.
bool IsBmp(std::span<const uint8_t> start) {
  if (start.size() < 18 || !Holds(start, "BM"sv, 0) ||
      LittleEndianWord(start, 6) != 0)
    return false;
  const uint32_t header = LittleEndianWord(start, 14);
  return header == 12 || header == 40 || header == 52 || header == 56 ||
         header == 64 || header == 108 || header == 124;
}

// Text as people write lists and notes: no NUL and no control character
// other than blanks and line ends. Bytes above 127 may be UTF-8 or any
// other 8-bit encoding.
bool IsText(std::span<const uint8_t> start) {
  return std::all_of(start.begin(), start.end(), [](uint8_t byte) {
    return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r' ||
           byte == '\f' || byte == '\v';
  });
}

}  // namespace

std::string KindOfNonTiff(std::span<const uint8_t> start) {
  if (start.empty()) return "empty";
  if (MayBeTiff(start)) return {};
  for (const Signature& signature : kSignatures)
    if (Holds(start, signature.bytes, 0)) return signature.kind;
  if (Holds(start, "RIFF"sv, 0) && Holds(start, "WEBP"sv, 8))
    return "a WebP image";
  if (IsBmp(start)) return "a BMP image";
  if (Holds(start, "\xFF\xFE"sv, 0) || Holds(start, "\xFE\xFF"sv, 0))
    return "a UTF-16 text file";
  if (IsText(start)) return "a text file";
  return {};
}
