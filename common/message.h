// How both programs tell the user that something went wrong.
#pragma once

#include <string>
#include <string_view>

// Receives each finished message text. The programs show it on standard
// error; tests record it to look at it.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Show(std::string_view text) = 0;
};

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

// Formats by printf rules and hands the text to reporter. Texts longer than
// 1023 characters are shown whole rather than cut.
void ShowMessage(Reporter& reporter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
