/*
 * Answers questions about a TIFF entry type from its numeric code: its name for messages, its byte
 * size, the unit whose bytes swap between byte orders, and the 4- and 8-byte counterparts of
 * offset and signed types. It also decides which entries point to directories a page owns, either
 * by an IFD type or by one of five tags stored in an integer type. TypeForNumbers picks the type
 * an entry's numbers must be stored in, from the largest number and whether the file is BigTIFF.
 * The functions share no state, and TypeForNumbers builds on NarrowType, WideType and TypeSize.
 */
#include "tifftypes.h"

#include <tiffio.h>

#include <iterator>

namespace {

// Tags whose values are directories whatever type they are stored as:
// writers store them as LONG as often as IFD.
constexpr uint16_t kGlobalParametersIfd = 400;

}  // namespace

std::string TypeName(uint16_t type) {
  // The table is indexed by type minus one, and the null slots for codes 14 and 15 fall back to
  // "type N".
  static constexpr const char* kNames[] = {
      "BYTE",      "ASCII",  "SHORT", "LONG",      "RATIONAL", "SBYTE",
      "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT",    "DOUBLE",
      "IFD",       nullptr,  nullptr, "LONG8",     "SLONG8",   "IFD8"};
  if (type >= 1 && type <= std::size(kNames) && kNames[type - 1] != nullptr)
    return kNames[type - 1];
  return "type " + std::to_string(type);
}

size_t TypeSize(uint16_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      return 1;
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
      return 0;
  }
}

size_t SwapUnit(uint16_t type) {
  // A rational's numerator and denominator swap separately, so its unit is 4 rather than the 8
  // that TypeSize gives.
  if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return 4;
  return TypeSize(type);
}

bool HoldsOffsets(uint16_t type) {
  return type == TIFF_LONG || type == TIFF_IFD || type == TIFF_LONG8 ||
         type == TIFF_IFD8;
}

uint16_t NarrowType(uint16_t type) {
  switch (type) {
    case TIFF_LONG8:
      return TIFF_LONG;
    case TIFF_SLONG8:
      return TIFF_SLONG;
    case TIFF_IFD8:
      return TIFF_IFD;
    default:
      return type;
  }
}

uint16_t WideType(uint16_t type) {
  switch (type) {
    case TIFF_SHORT:
    case TIFF_LONG:
      return TIFF_LONG8;
    case TIFF_IFD:
      return TIFF_IFD8;
    default:
      return type;
  }
}

bool BeyondFourBytes(uint16_t type, uint64_t number) {
  // These are the same bits read as signed: for SLONG8, 0xFFFFFFFF80000000 is -2147483648, which
  // still fits an SLONG.
  const auto value = static_cast<int64_t>(number);
  switch (type) {
    case TIFF_LONG8:
      return number > UINT32_MAX;
    case TIFF_SLONG8:
      return value < INT32_MIN || value > INT32_MAX;
    default:
      return false;
  }
}

bool IsOwnedPointerTag(uint16_t tag) {
  switch (tag) {
    case TIFFTAG_SUBIFD:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
    case kGlobalParametersIfd:
      return true;
    default:
      return false;
  }
}

namespace {

bool IsIntegerType(uint16_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_SHORT:
    case TIFF_SSHORT:
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD:
    case TIFF_IFD8:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool PointsToOwnedDirectory(uint16_t tag, uint16_t type) {
  if (type == TIFF_IFD || type == TIFF_IFD8) return true;
  return IsOwnedPointerTag(tag) && IsIntegerType(type);
}

uint16_t PointerType(uint16_t type) {
  return HoldsOffsets(type) ? type : uint16_t{TIFF_LONG};
}

namespace {

bool FitsIn(uint16_t type, uint64_t largest) {
  const size_t size = TypeSize(type);
  // An 8-byte type holds any number, while for SHORT the bound is 1 << 16, so 65535 fits and 65536
  // does not.
  return size >= 8 || largest < (uint64_t{1} << (8 * size));
}

}  // namespace

std::optional<uint16_t> TypeForNumbers(uint16_t type, uint64_t largest,
                                       bool big_tiff) {
  uint16_t chosen = big_tiff ? type : NarrowType(type);
  if (FitsIn(chosen, largest)) return chosen;
  // With SHORT and 70000 in a classic file, SHORT fails, becomes LONG and fits. With LONG8 and
  // 5000000000 in a classic file, the type narrows to LONG, fails and cannot widen, so nothing is
  // returned.
  if (chosen == TIFF_SHORT) chosen = TIFF_LONG;
  if (!FitsIn(chosen, largest) && big_tiff) chosen = WideType(chosen);
  if (TypeSize(chosen) == 0 || !FitsIn(chosen, largest)) return std::nullopt;
  return chosen;
}
