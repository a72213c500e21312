// The text of a message, with overlong names cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kLongestShownName = 1000;

// Formats by printf rules into a string, whatever its length; the format
// itself when it cannot be. args is used up.
std::string FormatText(const char* format, va_list args);

// Formats by printf rules. A text of up to 1023 characters is given as it
// is. In a longer one each string argument (a file name, mostly) longer
// than kLongestShownName is cut in its middle, where "…" stands for what
// was left out, so that a name of megabytes does not flood the terminal;
// the rest of the text is kept whole. args is used up.
std::string FormatMessage(const char* format, va_list args);

// text, or its start and end around "…" when it is longer than
// kLongestShownName bytes; a UTF-8 character is never split.
std::string ShortenedName(std::string_view text);
