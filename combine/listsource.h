// Where folioknit's list of inputs comes from, and how messages name it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "listfile.h"

// The list named on the command line: "-" is standard input, as Unix tools
// take it, and "./-" a file of that name.
class ListSource {
 public:
  explicit ListSource(const std::string& arg)
      : name_(arg), standard_input_(arg == "-") {}

  bool standard_input() const { return standard_input_; }

  // Nothing when the list cannot be opened or is a folder, with the
  // system's error number in error.
  std::optional<ListReader> Open(int& error) const;

  // A path that leads to the list, to compare with the output.
  std::string Path() const;

  // "list file NAME", or "the list on standard input": what a message
  // calls the list, as in "Could not read line 3 of ...".
  std::string Described() const;

  // The same, to start a sentence.
  std::string DescribedFirst() const;

  // "line 7 of NAME", or "line 7 of standard input": where an input was
  // named, short, as a remark beside its name.
  std::string LineOf(uint64_t line) const;

 private:
  std::string name_;
  bool standard_input_;
};
