#include "listfile.h"

#include <cstdio>
#include <memory>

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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  // A failed read ends the list like the end of the file (a folder given
  // as the list reads as empty).
  std::string text;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    text.append(chunk, got);
  return ParseListText(text);
}
