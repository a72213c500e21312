#include "metadatadirs.h"

#include <cstdint>
#include <optional>
#include <string>

#include "customfields.h"
#include "exactrationals.h"
#include "sidereader.h"

namespace {

enum class Kind { kExif, kGps, kInterop };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::kExif:
      return "EXIF";
    case Kind::kGps:
      return "GPS";
    case Kind::kInterop:
      return "interoperability";
  }
  return "";
}

// libtiff knows no entries of the interoperability directory: read under
// the EXIF entries, all of its own come back as unknown entries with the
// type and count they have in the file, which is how they are carried.
bool ReadDirectory(TIFF* reader, Kind kind, uint64_t offset) {
  if (kind == Kind::kGps) return TIFFReadGPSDirectory(reader, offset) == 1;
  return TIFFReadEXIFDirectory(reader, offset) == 1;
}

// libtiff 4.5 sets up a custom directory over the current one without
// freeing what that holds, and so does TIFFCreateDirectory.
bool CreateDirectory(TIFF* writer, Kind kind) {
  TIFFFreeDirectory(writer);
  if (kind == Kind::kGps) return TIFFCreateGPSDirectory(writer) == 0;
  return TIFFCreateEXIFDirectory(writer) == 0;
}

struct Pointer {
  uint64_t offset;
  TIFFDataType type;  // as the file typed it
};

// An unknown pointer entry, whether the file typed it as a LONG or as an
// IFD: libtiff hands unknown entries back as counted arrays.
std::optional<Pointer> UnknownPointer(TIFF* reader, uint32_t tag) {
  const TIFFField* field = TIFFFindField(reader, tag, TIFF_ANY);
  if (field == nullptr || !TIFFFieldPassCount(field)) return std::nullopt;
  uint32_t count = 0;
  void* data = nullptr;
  if (!TIFFGetField(reader, tag, &count, &data) || count != 1 ||
      data == nullptr)
    return std::nullopt;
  const TIFFDataType type = TIFFFieldDataType(field);
  // libtiff keeps IFD entries as 64-bit values whatever the file holds.
  switch (TIFFFieldSetGetSize(field)) {
    case 4:
      return Pointer{*static_cast<const uint32_t*>(data), type};
    case 8:
      return Pointer{*static_cast<const uint64_t*>(data), type};
    default:
      return std::nullopt;
  }
}

// The pointer keeps the input's type where the output can hold it: a classic
// file has no 8-byte types, and a 4-byte one cannot reach past 4 GiB.
TIFFDataType PointerType(TIFF* writer, const Pointer& pointer) {
  const bool narrow = pointer.type == TIFF_LONG || pointer.type == TIFF_IFD;
  if (!TIFFIsBigTIFF(writer)) return narrow ? pointer.type : TIFF_IFD;
  return narrow && pointer.offset <= UINT32_MAX ? pointer.type : TIFF_IFD8;
}

// The writer must be taught the interoperability pointer, as libtiff's EXIF
// entries lack it.
bool SetInteropPointer(TIFF* writer, const Pointer& pointer) {
  static constexpr char kName[] = "InteroperabilityIFDOffset";
  const TIFFFieldInfo info = {
      TIFFTAG_INTEROPERABILITYIFD,
      TIFF_VARIABLE2,
      TIFF_VARIABLE2,
      PointerType(writer, pointer),
      FIELD_CUSTOM,
      1,
      1,
      const_cast<char*>(kName),
  };
  if (TIFFFindField(writer, TIFFTAG_INTEROPERABILITYIFD, TIFF_ANY) == nullptr &&
      TIFFMergeFieldInfo(writer, &info, 1) != 0)
    return false;
  const TIFFField* field =
      TIFFFindField(writer, TIFFTAG_INTEROPERABILITYIFD, TIFF_ANY);
  if (field == nullptr) return false;
  if (TIFFFieldSetGetSize(field) == 8) {
    uint64_t value = pointer.offset;
    return TIFFSetField(writer, TIFFTAG_INTEROPERABILITYIFD, uint32_t{1},
                        &value) == 1;
  }
  uint32_t value = static_cast<uint32_t>(pointer.offset);
  return TIFFSetField(writer, TIFFTAG_INTEROPERABILITYIFD, uint32_t{1},
                      &value) == 1;
}

// Copies the entries of the reader's current metadata directory into the
// writer's, all but the interoperability pointer.
void CopyEntries(TIFF* reader, TIFF* writer) {
  const int count = TIFFGetTagListCount(reader);
  for (int i = 0; i < count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(reader, i);
    if (tag != TIFFTAG_INTEROPERABILITYIFD)
      CopyCustomField(reader, writer, tag);
  }
}

struct Copier {
  TIFF* reader;
  TIFF* writer;
  const PageLabel& page;
  const Report& report;
  bool whole = true;

  void LeftOut(Kind kind, const char* why) {
    ShowMessage(report.messages,
                "The %s directory of page %s %s; it was left out", NameOf(kind),
                PageOfFile(page).c_str(), why);
    whole = false;
  }

  // Writes the directory at `offset` and returns where it went in the
  // output; the reader is left on it.
  std::optional<uint64_t> Copy(Kind kind, uint64_t offset) {
    if (!ReadDirectory(reader, kind, offset)) {
      LeftOut(kind, "cannot be read");
      return std::nullopt;
    }
    std::optional<Pointer> interop;
    if (kind == Kind::kExif) interop = CopyInterop(offset);
    const std::string directory =
        std::string("the ") + NameOf(kind) + " directory of ";
    if (!TellUncarriedPointers(reader, directory.c_str(), page, report))
      whole = false;
    if (!CreateDirectory(writer, kind)) {
      LeftOut(kind, "could not be started in the output");
      return std::nullopt;
    }
    CopyEntries(reader, writer);
    if (interop && !SetInteropPointer(writer, *interop))
      LeftOut(Kind::kInterop, "could not be pointed at");
    uint64_t written = 0;
    if (!TIFFWriteCustomDirectory(writer, &written) ||
        !StoredFractions::Read(reader, offset).PutBack(writer, written)) {
      LeftOut(kind, "could not be written");
      return std::nullopt;
    }
    return written;
  }

  // Writes the interoperability directory inside the EXIF directory at
  // exif_offset, on which the reader stands and is left standing; returns
  // the pointer to it for the output's EXIF directory.
  std::optional<Pointer> CopyInterop(uint64_t exif_offset) {
    const std::optional<Pointer> pointer =
        UnknownPointer(reader, TIFFTAG_INTEROPERABILITYIFD);
    if (!pointer) return std::nullopt;
    std::optional<Pointer> written;
    if (pointer->offset == exif_offset) {
      LeftOut(Kind::kInterop, "is the EXIF directory itself");
    } else if (const auto offset = Copy(Kind::kInterop, pointer->offset)) {
      written = Pointer{*offset, pointer->type};
    }
    if (!ReadDirectory(reader, Kind::kExif, exif_offset)) {
      LeftOut(Kind::kExif, "cannot be read again");
      return std::nullopt;
    }
    return written;
  }
};

std::optional<uint64_t> PointerOf(TIFF* reader, uint32_t tag) {
  uint64_t offset = 0;
  if (!TIFFGetField(reader, tag, &offset)) return std::nullopt;
  return offset;
}

}  // namespace

bool TellUncarriedPointers(TIFF* reader, const char* directory,
                           const PageLabel& page, const Report& report) {
  bool none = true;
  const int count = TIFFGetTagListCount(reader);
  for (int i = 0; i < count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(reader, i);
    const TIFFField* field = TIFFFindField(reader, tag, TIFF_ANY);
    if (field == nullptr || !PointsToDirectory(field)) continue;
    switch (tag) {
      case TIFFTAG_SUBIFD:
      case TIFFTAG_EXIFIFD:
      case TIFFTAG_GPSIFD:
      case TIFFTAG_INTEROPERABILITYIFD:
        continue;
      default:
        break;
    }
    ShowMessage(report.messages,
                "Tag %u of %spage %s points to a directory that cannot be "
                "carried; it was left out",
                tag, directory, PageOfFile(page).c_str());
    none = false;
  }
  return none;
}

bool CopyMetadataDirectories(TIFF* reader, TIFF* writer, const PageLabel& page,
                             const Report& report) {
  const std::optional<uint64_t> exif = PointerOf(reader, TIFFTAG_EXIFIFD);
  const std::optional<uint64_t> gps = PointerOf(reader, TIFFTAG_GPSIFD);
  if (!exif && !gps) return true;
  const SideReader side = SideReader::OpenHeader(reader);
  if (!side) {
    ShowMessage(report.messages,
                "Could not open input file %s again to read the metadata of "
                "page %s; it was left out",
                page.file_name.c_str(), PageOfFile(page).c_str());
    return false;
  }
  Copier copier{side.get(), writer, page, report};
  std::optional<uint64_t> exif_written;
  std::optional<uint64_t> gps_written;
  if (exif) exif_written = copier.Copy(Kind::kExif, *exif);
  if (gps) gps_written = copier.Copy(Kind::kGps, *gps);
  TIFFFreeDirectory(writer);
  TIFFCreateDirectory(writer);
  if (exif_written) TIFFSetField(writer, TIFFTAG_EXIFIFD, *exif_written);
  if (gps_written) TIFFSetField(writer, TIFFTAG_GPSIFD, *gps_written);
  return copier.whole;
}

void DropMetadataPointers(TIFF* writer) {
  TIFFUnsetField(writer, TIFFTAG_EXIFIFD);
  TIFFUnsetField(writer, TIFFTAG_GPSIFD);
}
