// Where a run's text goes.
#pragma once

#include <cstdio>

#include "message.h"
#include "statusline.h"

// Messages go to the user; progress lines to a stream (none when standard
// output is a terminal, where they would flood the screen); the status
// line, if any, follows the pages on a terminal.
struct Console {
  Reporter& messages;
  std::FILE* progress;
  StatusLine* status = nullptr;
};

// Prints a progress line or prefix, by printf rules, if progress is kept.
void PrintProgress(const Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
