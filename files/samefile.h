// Recognising one file under two names.
#pragma once

#include <string>

// True when both names exist and lead to the same file, whatever the
// spelling: relative or absolute paths, symbolic or hard links.
bool SameExistingFile(const std::string& first, const std::string& second);
