// What a message about an input that could not be read adds to its name.
#pragma once

#include <cstdint>
#include <string>

#include "listsource.h"

// " (line 7 of list.txt; the name ends in a blank)", or the part of it
// that applies, or nothing.
//
// Where the list named it, when `list` is not null: a long list is fixed
// at the line, not searched for the name.
//
// That the name ends in a blank, when `name` could not be opened because
// no such file exists (error, an errno value, is ENOENT), it ends in
// blanks, and the name without them is a file: a list written by hand or
// by a spreadsheet often carries blanks at a line's end, which belong to
// the name.
std::string InputNotes(const std::string& name, uint64_t line,
                       const ListSource* list, int error);
