// What a TIFF entry's type says about its values: how many bytes each takes,
// how they turn around between byte orders, and which entries point to
// directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The type's name as TIFF defines it ("SHORT"), or "type N" for one it
// does not.
std::string TypeName(uint16_t type);

// Bytes per value; 0 for a type TIFF does not define, whose values no one
// can read.
size_t TypeSize(uint16_t type);

// The unit whose bytes turn around between byte orders: a rational is two
// 4-byte numbers, text and bytes do not turn.
size_t SwapUnit(uint16_t type);

// LONG, IFD, LONG8 or IFD8: the types an offset can be stored in.
bool HoldsOffsets(uint16_t type);

// The 4-byte type with the meaning of an 8-byte one (LONG for LONG8, IFD
// for IFD8, SLONG for SLONG8), for a classic file, which has no 8-byte
// types; the type itself otherwise.
uint16_t NarrowType(uint16_t type);

// The 8-byte type with the meaning of a 4-byte one, for offsets that no
// longer fit in 32 bits; SHORT byte counts widen too.
uint16_t WideType(uint16_t type);

// The type numbers up to `largest` are stored in, for an entry of `type`:
// its own where they fit and the file allows it (a classic file has no
// 8-byte types), else a wider one; nothing when none holds them.
std::optional<uint16_t> TypeForNumbers(uint16_t type, uint64_t largest,
                                       bool big_tiff);

// The tags that point to directories a page owns whether typed as IFD or
// as LONG: SubIFD, EXIF, GPS, interoperability and global parameters.
bool IsOwnedPointerTag(uint16_t tag);

// For an entry of LONG8 or SLONG8: whether `number` (its bytes, read as
// unsigned) lies outside what the 4-byte type of the same meaning holds,
// so that only a BigTIFF file can store it. False for other types.
bool BeyondFourBytes(uint16_t type, uint64_t number);

// Whether the entry points to directories the page owns: the SubIFD, EXIF,
// GPS, interoperability and global-parameter tags stored in any integer
// type (writers store them as SHORT or SLONG too), and any entry typed IFD
// or IFD8.
bool PointsToOwnedDirectory(uint16_t tag, uint16_t type);

// The type a pointer entry of `type` is written in: its own where it is
// one offsets are stored in, LONG for a SHORT or signed one, which a
// reader may refuse and whose offsets may not fit.
uint16_t PointerType(uint16_t type);
