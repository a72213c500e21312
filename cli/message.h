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
