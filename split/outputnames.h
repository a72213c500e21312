// The names of foliosnip's output files, formed from the output name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// File names are held to what a 1024-byte buffer takes; longer ones are
// refused rather than cut to a name nobody wrote.
inline constexpr size_t kMaxNameLength = 1023;

// The output name split at the last '.' of its last path component, the
// part after the last '/': a '.' in a folder name ("./page", "scans.2024/p")
// is no extension. Without such a '.', the whole name is the stem and the
// extension is "tif". A '\' separates nothing here, as on any Linux system.
struct NameParts {
  std::string stem;
  std::string extension;
};

NameParts SplitOutputName(const std::string& output);

// Page-list mode: stem.extension, so a name with a '.' is used unchanged.
std::string PageListName(const NameParts& parts);

// Chunk mode: stem, separator and file number before the extension.
std::string ChunkName(const NameParts& parts, const std::string& separator,
                      int64_t file_number);
