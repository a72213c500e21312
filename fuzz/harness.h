// What the fuzz targets that run the copier share: a check that stops the
// run where a property fails, and a reporter that drops every message.
#pragma once

#include <string_view>

#include "report.h"

inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

class SilentReporter : public Reporter {
 public:
  void Show(std::string_view) override {}
};
