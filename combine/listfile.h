// Reading the list file that names folioknit's inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names in a list file's text: one per line, in order. A CR LF line end
// reads as LF, empty lines are skipped, blanks belong to the name, a NUL
// byte cuts its line's name there, and a Ctrl+Z byte ends the list.
std::vector<std::string> ParseListText(std::string_view text);

// Reads and parses the list file; nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadListFile(const std::string& name);
