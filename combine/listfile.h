// Reading the list file that names folioknit's inputs, one name at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// No path can be longer than this; a longer line names no file.
inline constexpr size_t kLongestListLine = PATH_MAX - 1;

// The names in a list file, one per line, in order. A UTF-8 byte-order mark
// at the very start is not part of the first name, a CR LF line end reads
// as LF, empty lines are skipped, blanks belong to the name, and a Ctrl+Z
// byte ends the list. A read that fails is told apart from the end of the
// file: the names read before it were all the list gave. A list that starts
// with a UTF-16 byte-order mark is not read at all, and a line that holds a
// NUL byte ends the reading: no path holds one, and a list saved as UTF-16
// without a mark has them on every line. Only one line is held at a time.
class ListReader {
 public:
  // Reads file, which the reader closes.
  explicit ListReader(std::FILE* file) : file_(file, std::fclose) {}

  // Opens the list file name; nothing when it cannot be opened or is a
  // folder, with the system's error number in error.
  static std::optional<ListReader> Open(const std::string& name, int& error);

  // Reads standard input, as Open reads a file. Standard input itself is
  // left open: the reader closes a copy of it.
  static std::optional<ListReader> OpenStandardInput(int& error);

  enum class Line {
    kName,       // name holds the next name
    kEnd,        // no name is left
    kTooLong,    // the line is longer than kLongestListLine bytes
    kUtf16,      // the list starts with a UTF-16 byte-order mark: unread
    kNul,        // the line holds a NUL byte
    kReadError,  // reading the line failed; see error()
  };

  // Reads up to the next name.
  Line Next(std::string& name);

  // The number of the line last read, from 1; after kReadError, of the
  // line whose reading failed.
  uint64_t line_number() const { return line_number_; }

  // The system's error number of the read that failed.
  int error() const { return error_; }

 private:
  static std::optional<ListReader> Checked(std::FILE* file, int& error);
  bool ReadLine(std::string& line, bool& too_long);
  void SkipByteOrderMark();
  int ReadByte();
  int GetByte();

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  uint64_t line_number_ = 0;
  int error_ = 0;
  bool started_ = false;
  bool utf16_ = false;
  bool ended_ = false;
  std::string pending_;  // bytes read ahead at the start, to be read again
};

// The names in a list file's text, read as ListReader reads them, up to a
// line that is too long or holds a NUL byte.
std::vector<std::string> ParseListText(std::string_view text);
