// Tells what could not be carried of the directories one page owns: the
// first fault of each kind in full, the rest as one count at the end, so
// that a page with a hundred thousand broken sub-images costs a few lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report.h"

class FaultTeller {
 public:
  FaultTeller(Reporter& messages, const PageLabel& page)
      : messages_(messages), page_(page) {}

  // Shows the text made by `text` unless a fault of `kind` was told for
  // this page before; then only counts it. The text is made only when
  // shown, as naming a deeply nested directory costs. `kind` describes
  // the directories with the fault: "with a strip past the end of the
  // file".
  void Tell(std::string_view kind, const std::function<std::string()>& text);

  // One line for each kind met more than once: "... and 12 more
  // directories of page 3 of scan.tif with a strip past the end of the
  // file".
  void Finish();

 private:
  Reporter& messages_;
  const PageLabel& page_;
  std::unordered_map<std::string, size_t> index_of_;
  // Each kind, in the order first met, and how many more were met.
  std::vector<std::pair<std::string, uint64_t>> kinds_;
};
