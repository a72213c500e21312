// Where a run's text goes.
#pragma once

#include "report.h"
#include "statusline.h"

// The copier's report, and the status line, if any, that follows the pages
// on a terminal.
struct Console : Report {
  StatusLine* status = nullptr;
};
