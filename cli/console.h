// Where a run's text goes.
#pragma once

#include <cstdint>

#include "bigtiff.h"
#include "report.h"
#include "statusline.h"

class PageWorkers;

// The copier's report, the status line, if any, that follows the pages on
// a terminal, and the worker threads, if any, that copy pages ahead.
struct Console : Report {
  StatusLine* status = nullptr;
  PageWorkers* workers = nullptr;
  // The bound of an output's pages from which it is written as BigTIFF
  // (see OutputSizeEstimate); tests lower it to show the choice on small
  // files.
  uint64_t big_tiff_from = kBigTiffFrom;
};
