// A hint for an input name that names no file because of how it was
// written in the list file.
#pragma once

#include <string>

// " (the name ends in a blank)" when `name` could not be opened because no
// such file exists (error, an errno value, is ENOENT), it ends in blanks,
// and the name without them is a file: a list written by hand or by a
// spreadsheet often carries blanks at a line's end, which belong to the
// name. Nothing otherwise.
std::string TrailingBlankHint(const std::string& name, int error);
