#include "listfile.h"

#include <fstream>
#include <iterator>

std::vector<std::string> ParseListText(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    // Only a CR that stood before the LF is part of the line end.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

std::optional<std::vector<std::string>> ReadListFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file),
                         std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return ParseListText(text);
}
