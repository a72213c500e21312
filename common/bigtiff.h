// Choosing between classic TIFF and BigTIFF for an output file.
#pragma once

#include <cstdint>
#include <string>

// A classic TIFF ends at 4 GiB. Outputs switch to BigTIFF well before their
// inputs could fill that, because encoding again may not give back the
// input's size byte for byte.
inline constexpr uint64_t kBigTiffThreshold = uint64_t{2} << 30;

// True when the file starts with a BigTIFF header.
bool IsBigTiffFile(const std::string& name);

// The size of the file in bytes, 0 when it cannot be asked.
uint64_t FileSizeOf(const std::string& name);

// The libtiff mode for an output: "w8" for BigTIFF, "w" otherwise.
inline const char* WriteMode(bool big) { return big ? "w8" : "w"; }
