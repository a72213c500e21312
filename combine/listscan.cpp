/*
 * Reads a list's names one at a time and hands each to the InputScan, stopping at the first line
 * that makes the run impossible. TellRefusedLine turns the reader's refusals into messages. A read
 * error is not told here but kept in read_error, so the names before it can still be joined and
 * the error told after them.
 */
#include "listscan.h"

#include <string>

#include "message.h"
#include "reason.h"

namespace {

// Tells why a line names no input and the run cannot start; false for a
// line that does not stop it.
bool TellRefusedLine(ListReader::Line line, const ListReader& reader,
                     const ListSource& list, const Console& console) {
  // For kUtf16 no line has been counted yet, so number is 0; that message does not use it.
  const auto number = static_cast<unsigned long long>(reader.line_number());
  switch (line) {
    case ListReader::Line::kUtf16:
      ShowMessage(console.messages,
                  "%s is in UTF-16: save it as UTF-8; nothing was written",
                  list.DescribedFirst().c_str());
      return true;
    case ListReader::Line::kNul:
      ShowMessage(console.messages,
                  "%s holds NUL bytes on line %llu: is it UTF-16? Save it as "
                  "UTF-8",
                  list.DescribedFirst().c_str(), number);
      return true;
    case ListReader::Line::kTooLong:
      ShowMessage(console.messages,
                  "Line %llu of %s is longer than %zu bytes, the longest path "
                  "there can be; nothing was written",
                  number, list.Described().c_str(), kLongestListLine);
      return true;
    // kName, kEnd and kReadError land here and are handled by the caller.
    default:
      return false;
  }
}

}  // namespace

void TellListReadError(const ListSource& list, const ListReadError& failed,
                       const char* outcome, const Console& console) {
  ShowMessage(console.messages, "Could not read line %llu of %s%s%s",
              static_cast<unsigned long long>(failed.line),
              list.Described().c_str(), Reason(failed.error).c_str(), outcome);
}

bool ScanList(const ListSource& list, InputScan& scan,
              std::optional<ListReadError>& read_error,
              const Console& console) {
  int error = 0;
  std::optional<ListReader> reader = list.Open(error);
  if (!reader) {
    ShowMessage(console.messages, "Could not open %s%s",
                list.Described().c_str(), Reason(error).c_str());
    return false;
  }
  InputName name;
  // Once a name cannot be opened, Reaches() turns false and the rest of the list is left unread,
  // since no later name would be joined.
  while (scan.Reaches()) {
    const ListReader::Line line = reader->Next(name.path);
    if (line == ListReader::Line::kEnd) break;
    if (TellRefusedLine(line, *reader, list, console)) return false;
    // The error is kept rather than told, so the names before it are still joined; the caller
    // tells it after them.
    if (line == ListReader::Line::kReadError) {
      read_error = ListReadError{reader->line_number(), reader->error()};
      break;
    }
    name.line = reader->line_number();
    if (!scan.Add(name)) return false;
  }
  // With at least one name kept, even a read error returns true. Only an empty result fails here,
  // telling the read error when that is why nothing came.
  if (scan.names().size() > 0) return true;
  if (read_error) {
    TellListReadError(list, *read_error, "; nothing was written", console);
  } else {
    ShowMessage(console.messages, "%s names no input file",
                list.DescribedFirst().c_str());
  }
  return false;
}
