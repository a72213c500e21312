// libFuzzer target for the list-file reader. The input is the list file's
// bytes, unchanged.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listfile.h"

namespace {

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// The start of the line after the one starting at `from`; npos after the
// last line.
size_t NextLine(std::string_view text, size_t from) {
  const size_t end = text.find('\n', from);
  return end == std::string_view::npos ? end : end + 1;
}

// The text the lines are read from: up to the first Ctrl+Z, without a
// byte-order mark.
std::string_view Listed(std::string_view text) {
  std::string_view listed = text.substr(0, text.find('\x1a'));
  if (listed.starts_with("\xEF\xBB\xBF")) listed.remove_prefix(3);
  return listed;
}

// Every name starts a line before the first Ctrl+Z and before the first
// line that holds a NUL, each on a later line than the name before it.
void CheckNamesFollowText(std::string_view text,
                          const std::vector<std::string>& names) {
  std::string_view listed = Listed(text);
  const size_t nul = listed.find('\0');
  if (nul != std::string_view::npos) {
    const size_t line_end = listed.rfind('\n', nul);
    listed =
        listed.substr(0, line_end == std::string_view::npos ? 0 : line_end + 1);
  }
  size_t line = 0;
  for (const std::string& name : names) {
    Require(!name.empty());
    Require(name.find('\n') == std::string::npos);
    Require(name.find('\0') == std::string::npos);
    Require(name.find('\x1a') == std::string::npos);
    while (line != std::string_view::npos &&
           !listed.substr(line).starts_with(name))
      line = NextLine(listed, line);
    Require(line != std::string_view::npos);
    line = NextLine(listed, line);
  }
}

// Written back one per line with CR LF ends, the names read the same: a CR
// at a name's end survives, because only the CR before the LF is taken off.
// A byte-order mark goes first: it is always skipped, so a first name that
// itself starts with one survives too.
void CheckRoundTrip(const std::vector<std::string>& names) {
  std::string text = "\xEF\xBB\xBF";
  for (const std::string& name : names) text += name + "\r\n";
  Require(ParseListText(text) == names);
}

struct End {
  ListReader::Line line;
  uint64_t number;  // of the line that ended the reading
};

// How the reading of text ends, found line by line apart from the reader:
// at a UTF-16 byte-order mark, at the first line that holds a NUL among the
// bytes a line may have, or that is longer than that.
End ExpectedEnd(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return {ListReader::Line::kUtf16, 0};
  const std::string_view listed = Listed(text);
  uint64_t number = 0;
  for (size_t start = 0; start < listed.size(); ++number) {
    const size_t end = listed.find('\n', start);
    std::string_view line = listed.substr(start, end - start);
    if (line.substr(0, kLongestListLine + 1).find('\0') !=
        std::string_view::npos)
      return {ListReader::Line::kNul, number + 1};
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.size() > kLongestListLine)
      return {ListReader::Line::kTooLong, number + 1};
    start = end == std::string_view::npos ? end : end + 1;
  }
  return {ListReader::Line::kEnd, number};
}

// The file reader must see the bytes as they are: no text-mode changes, no
// stop at a NUL other than that of its line. It ends where the text says.
void CheckFileReadsTheSame(std::string_view text,
                           const std::vector<std::string>& names) {
  const int fd = memfd_create("list", MFD_CLOEXEC);
  if (fd < 0) return;
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (written) {
    int error = 0;
    auto reader =
        ListReader::Open("/proc/self/fd/" + std::to_string(fd), error);
    Require(reader.has_value());
    std::vector<std::string> from_file;
    std::string name;
    ListReader::Line line;
    while ((line = reader->Next(name)) == ListReader::Line::kName)
      from_file.push_back(name);
    Require(from_file == names);
    const End end = ExpectedEnd(text);
    Require(line == end.line);
    Require(line == ListReader::Line::kEnd ||
            line == ListReader::Line::kUtf16 ||
            reader->line_number() == end.number);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names = ParseListText(text);
  CheckNamesFollowText(text, names);
  CheckRoundTrip(names);
  CheckFileReadsTheSame(text, names);
  return 0;
}
