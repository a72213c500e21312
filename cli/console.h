// Where a run's text goes.
#pragma once

#include "report.h"
#include "statusline.h"

class PageWorkers;

// The copier's report, the status line, if any, that follows the pages on
// a terminal, and the worker threads, if any, that copy pages ahead.
struct Console : Report {
  StatusLine* status = nullptr;
  PageWorkers* workers = nullptr;
};
