/*
 * Opens the list named on the command line, or standard input for "-", and gives the path and the
 * wording that messages use for it.
 */
#include "listsource.h"

std::optional<ListReader> ListSource::Open(int& error) const {
  if (standard_input_) return ListReader::OpenStandardInput(error);
  return ListReader::Open(name_, error);
}

std::string ListSource::Path() const {
  return standard_input_ ? "/dev/stdin" : name_;
}

std::string ListSource::Described() const {
  return standard_input_ ? "the list on standard input" : "list file " + name_;
}

std::string ListSource::DescribedFirst() const {
  std::string text = Described();
  // Described always starts with a lowercase 'l' or 't', so shifting that letter by ASCII gives
  // 'L' or 'T'.
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string ListSource::LineOf(uint64_t line) const {
  return "line " + std::to_string(line) + " of " +
         (standard_input_ ? "standard input" : name_);
}
