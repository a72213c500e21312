// How both programs show the user that something went wrong.
#pragma once

#include <string>
#include <string_view>

#include "report.h"

class StatusLine;

// Writes "Folioknit: <text>" to standard error as one block, ending with
// exactly one line feed, taking the status line away first if one is shown.
class StderrReporter : public Reporter {
 public:
  explicit StderrReporter(StatusLine* status = nullptr) : status_(status) {}
  void Show(std::string_view text) override;

 private:
  StatusLine* status_;
};

// The block StderrReporter writes for text.
std::string CaptionedMessage(std::string_view text);

// When `name`, taken as a file name, looks like a Unix option ("-C",
// "--raw", "-help") and no file has that name, tells the user that it was
// taken as a file name and how the program's options are written
// (`options`, as "/L and /RAW"). The command line is still read as it is.
void TellOptionLookAlike(Reporter& reporter, const std::string& name,
                         const char* options);

// Tells that libtiff found an input damaged, where nothing else has, and
// where it first did (`first_error_in`, a block as "strip 3 of page 2 of
// scan.tif", or empty).
void TellDamaged(Reporter& reporter, const std::string& name,
                 const std::string& first_error_in);
