// Telling what a file is that is given as a TIFF file but is none: "Not a
// TIFF or MDI file, bad magic number 20617 (0x5089)" tells a newcomer
// nothing they can act on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Enough of a file's start for KindOfNonTiff.
inline constexpr size_t kKindSample = 512;

// What the file starting with `start` (its first kKindSample bytes, or all
// of a shorter file) is, when it is surely no TIFF file and its kind is
// known: "a PNG image", "a text file", "empty". Empty when it may be a TIFF
// file, or its kind is not known here: libtiff then tells why it cannot be
// read.
std::string KindOfNonTiff(std::span<const uint8_t> start);
