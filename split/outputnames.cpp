/*
 * Splits the output name into stem and extension and joins them back into page-list and chunk file
 * names.
 */
#include "outputnames.h"

NameParts SplitOutputName(const std::string& output) {
  const size_t slash = output.rfind('/');
  const size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = output.rfind('.');
  // For "./page" the last '.' lies before file_start 2, so the stem is "./page" and the extension
  // "tif".
  if (dot == std::string::npos || dot < file_start) return {output, "tif"};
  return {output.substr(0, dot), output.substr(dot + 1)};
}

std::string PageListName(const NameParts& parts) {
  return parts.stem + "." + parts.extension;
}

std::string ChunkName(const NameParts& parts, const std::string& separator,
                      int64_t file_number) {
  return parts.stem + separator + std::to_string(file_number) + "." +
         parts.extension;
}
