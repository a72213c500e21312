#include "inputscan.h"

#include "bufferedinput.h"
#include "namehint.h"
#include "pagewalk.h"
#include "reason.h"
#include "rereadable.h"
#include "samefile.h"
#include "tempfile.h"
#include "tifffile.h"

bool InputScan::Add(const InputName& named) {
  int error = 0;
  if (!names_.Add(named, error)) {
    ShowMessage(console_.messages,
                "Could not keep the input names in a temporary file in "
                "%s%s; nothing was written",
                TempFolder().c_str(), Reason(error).c_str());
    return false;
  }
  if (!reaches_) return true;
  const std::string& name = named.path;
  if (SameExistingFile(output_, name)) {
    ShowMessage(console_.messages,
                "Output file %s is also an input file (%s); nothing was "
                "written",
                output_.c_str(), name.c_str());
    return false;
  }
  // Only a regular file or a block device is opened; anything else is
  // told about when the join reaches it.
  if (RereadableError(name) != 0) {
    reaches_ = false;
    return true;
  }
  if (first_) first_big_endian_ = IsBigEndianFile(name);
  first_ = false;
  // One walk of the input's directories gives both its page count and its
  // pages' bound. An input that cannot be walked counts nothing here, and
  // is told about when the join reaches it.
  TiffFile input = TiffFile::OpenWalk(name);
  if (!input) return true;
  PageWalk walk(input.get());
  while (const std::optional<WalkedPage> page = walk.Next())
    size_.Add(page->bound);
  pages_ += walk.pages();
  // A read that failed may have cut the walk short, and the output's kind
  // is chosen from it: a failing disk stops the join before it starts.
  if (const int read_error = BufferedInput::TakeReadError(input.get())) {
    ShowMessage(console_.messages,
                "Could not read input file %s%s%s; nothing was written",
                name.c_str(), Reason(read_error).c_str(),
                InputNotes(name, named.line, list_, read_error).c_str());
    return false;
  }
  return true;
}
