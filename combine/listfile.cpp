#include "listfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kEndOfList = 0x1a;  // Ctrl+Z
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Notepad's "Unicode" and PowerShell's default until version 6 write lists
// in UTF-16, whose names libc cannot open.
constexpr char kUtf16LittleEndianMark[] = "\xFF\xFE";
constexpr char kUtf16BigEndianMark[] = "\xFE\xFF";

}  // namespace

std::optional<ListReader> ListReader::Open(const std::string& name,
                                           int& error) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return Checked(file, error);
}

std::optional<ListReader> ListReader::OpenStandardInput(int& error) {
  const int copy = dup(STDIN_FILENO);
  if (copy < 0) {
    error = errno;
    return std::nullopt;
  }
  std::FILE* file = fdopen(copy, "rb");
  if (file == nullptr) {
    error = errno;
    close(copy);
    return std::nullopt;
  }
  return Checked(file, error);
}

std::optional<ListReader> ListReader::Checked(std::FILE* file, int& error) {
  ListReader reader(file);
  // A folder opens for reading but fails the first read.
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
    return std::nullopt;
  }
  return reader;
}

// The bytes read to look for the mark are read again as the first line's
// when they are not one.
void ListReader::SkipByteOrderMark() {
  started_ = true;
  for (size_t i = 0; i < 3; ++i) {
    const int byte = ReadByte();
    if (byte == EOF) break;
    pending_.push_back(static_cast<char>(byte));
  }
  if (pending_ == kByteOrderMark) pending_.clear();
  utf16_ = pending_.starts_with(kUtf16LittleEndianMark) ||
           pending_.starts_with(kUtf16BigEndianMark);
}

// A failed read ends the reading as the end of the file does, and is
// remembered: a read tried again could go on past the bytes it lost.
int ListReader::ReadByte() {
  const int byte = std::getc(file_.get());
  if (byte == EOF && std::ferror(file_.get()))
    error_ = errno != 0 ? errno : EIO;
  return byte;
}

int ListReader::GetByte() {
  if (pending_.empty()) return ReadByte();
  const auto byte = static_cast<unsigned char>(pending_.front());
  pending_.erase(0, 1);
  return byte;
}

// Reads one line without its LF into line, at most kLongestListLine + 1
// bytes of it; false at the end of the list.
bool ListReader::ReadLine(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  int byte = 0;
  bool any = false;
  while ((byte = GetByte()) != EOF) {
    any = true;
    if (byte == kEndOfList) {
      ended_ = true;
      return true;
    }
    if (byte == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() > kLongestListLine) {
      too_long = true;
      return true;
    }
    line.push_back(static_cast<char>(byte));
  }
  ended_ = true;
  return any;
}

ListReader::Line ListReader::Next(std::string& name) {
  if (!started_) SkipByteOrderMark();
  if (utf16_) return Line::kUtf16;
  std::string line;
  bool too_long = false;
  while (!ended_) {
    const bool any = ReadLine(line, too_long);
    // The line is cut short where the read failed: it names nothing.
    if (error_ != 0) {
      ++line_number_;
      return Line::kReadError;
    }
    if (!any) break;
    ++line_number_;
    // Before the length: a name saved as UTF-16 takes twice its bytes, and
    // its NULs are what is wrong with it.
    if (line.find('\0') != std::string::npos) return Line::kNul;
    if (too_long || line.size() > kLongestListLine) return Line::kTooLong;
    if (!line.empty()) {
      name = std::move(line);
      return Line::kName;
    }
  }
  return error_ != 0 ? Line::kReadError : Line::kEnd;
}

std::vector<std::string> ParseListText(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  ListReader reader(
      fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
  std::string name;
  while (reader.Next(name) == ListReader::Line::kName)
    names.push_back(std::move(name));
  return names;
}
