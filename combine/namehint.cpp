/*
 * Builds the remark that follows a failed input's name: the list line that named it, and a hint
 * when trailing blanks hide an existing file.
 */
#include "namehint.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

bool EndsInABlankByMistake(const std::string& name, int error) {
  if (error != ENOENT) return false;
  const size_t end = name.find_last_not_of(" \t");
  // An all-blank name (end is npos) or one without trailing blanks gets no hint; "a.tif  " gives
  // end 4, so "a.tif" is checked.
  if (end == std::string::npos || end + 1 == name.size()) return false;
  struct stat status {};
  return stat(name.substr(0, end + 1).c_str(), &status) == 0;
}

}  // namespace

std::string InputNotes(const std::string& name, uint64_t line,
                       const ListSource* list, int error) {
  std::string notes;
  if (list != nullptr) notes = list->LineOf(line);
  if (EndsInABlankByMistake(name, error)) {
    if (!notes.empty()) notes += "; ";
    notes += "the name ends in a blank";
  }
  // Without notes the empty string comes back, not " ()".
  return notes.empty() ? notes : " (" + notes + ")";
}
