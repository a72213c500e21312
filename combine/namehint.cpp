#include "namehint.h"

#include <sys/stat.h>

#include <cerrno>

std::string TrailingBlankHint(const std::string& name, int error) {
  if (error != ENOENT) return {};
  const size_t end = name.find_last_not_of(" \t");
  if (end == std::string::npos || end + 1 == name.size()) return {};
  struct stat status {};
  if (stat(name.substr(0, end + 1).c_str(), &status) != 0) return {};
  return " (the name ends in a blank)";
}
