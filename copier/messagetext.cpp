#include "messagetext.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…" in UTF-8
constexpr size_t kLongestWholeMessage = 1023;

bool IsContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string FormatText(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0) {
    va_end(again);
    return format;
  }
  if (static_cast<size_t>(length) < sizeof buffer) {
    va_end(again);
    return std::string(buffer, static_cast<size_t>(length));
  }
  std::vector<char> whole(static_cast<size_t>(length) + 1);
  std::vsnprintf(whole.data(), whole.size(), format, again);
  va_end(again);
  return std::string(whole.data(), static_cast<size_t>(length));
}

namespace {

// One conversion of a format: its text ("%llu") and its letter.
struct Conversion {
  std::string text;
  char letter;
};

std::optional<Conversion> NextConversion(const char*& at) {
  const char* start = at++;
  at += std::strspn(at, "-+ #0123456789.");
  at += std::strspn(at, "hlzjt");
  if (*at == '\0') return std::nullopt;
  const char letter = *at++;
  return Conversion{std::string(start, at), letter};
}

// The arguments still to format; a va_list as a member can be handed on by
// reference.
struct Arguments {
  va_list list;
};

// snprintf of one number of type T; false when it does not fit.
template <typename T>
bool AppendNumber(std::string& text, const std::string& piece_format, T value) {
  char piece[64];
  const int length =
      std::snprintf(piece, sizeof piece, piece_format.c_str(), value);
  if (length < 0 || static_cast<size_t>(length) >= sizeof piece) return false;
  text.append(piece, static_cast<size_t>(length));
  return true;
}

// Appends one argument formatted by its conversion; false for a kind of
// argument the messages do not use.
bool AppendArgument(std::string& text, const Conversion& conversion,
                    Arguments& args) {
  const std::string& piece_format = conversion.text;
  const bool is_signed = conversion.letter == 'd';
  switch (conversion.letter) {
    case 's':
      text += ShortenedName(va_arg(args.list, const char*));
      return true;
    case '%':
      text += '%';
      return true;
    case 'd':
    case 'u':
      break;
    default:
      return false;
  }
  if (piece_format.find("ll") != std::string::npos) {
    return is_signed
               ? AppendNumber(text, piece_format, va_arg(args.list, long long))
               : AppendNumber(text, piece_format,
                              va_arg(args.list, unsigned long long));
  }
  if (piece_format.find('z') != std::string::npos)
    return AppendNumber(text, piece_format, va_arg(args.list, size_t));
  if (piece_format.find('l') != std::string::npos) {
    return is_signed ? AppendNumber(text, piece_format, va_arg(args.list, long))
                     : AppendNumber(text, piece_format,
                                    va_arg(args.list, unsigned long));
  }
  return is_signed
             ? AppendNumber(text, piece_format, va_arg(args.list, int))
             : AppendNumber(text, piece_format, va_arg(args.list, unsigned));
}

// Formats as printf would, shortening each string argument; nothing when
// the format holds a conversion this does not know.
std::optional<std::string> FormatShortened(const char* format,
                                           Arguments& args) {
  std::string text;
  for (const char* at = format; *at != '\0';) {
    if (*at != '%') {
      text += *at++;
      continue;
    }
    const std::optional<Conversion> conversion = NextConversion(at);
    if (!conversion || !AppendArgument(text, *conversion, args))
      return std::nullopt;
  }
  return text;
}

}  // namespace

std::string ShortenedName(std::string_view text) {
  if (text.size() <= kLongestShownName) return std::string(text);
  size_t head = kLongestShownName / 2;
  size_t tail = text.size() - kLongestShownName / 2;
  while (head > 0 && IsContinuationByte(text[head])) --head;
  while (tail < text.size() && IsContinuationByte(text[tail])) ++tail;
  std::string shortened(text.substr(0, head));
  shortened += kEllipsis;
  shortened += text.substr(tail);
  return shortened;
}

std::string FormatMessage(const char* format, va_list args) {
  Arguments shortened;
  va_copy(shortened.list, args);
  std::string text = FormatText(format, args);
  // A message that fits the classic 1023 characters is shown as it is.
  if (text.size() > kLongestWholeMessage) {
    if (std::optional<std::string> cut = FormatShortened(format, shortened))
      text = std::move(*cut);
  }
  va_end(shortened.list);
  return text;
}
