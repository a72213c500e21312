// Reading folioknit's list of inputs into the scan of its inputs.
#pragma once

#include <cstdint>
#include <optional>

#include "console.h"
#include "inputscan.h"
#include "listsource.h"

// Where reading the list failed: the join stops there, as it stops at an
// input that cannot be read.
struct ListReadError {
  uint64_t line = 0;
  int error = 0;
};

// Reads the list's names into the scan, up to a read that fails, which
// read_error then tells. False, after telling the user, when the run must
// not start.
bool ScanList(const ListSource& list, InputScan& scan,
              std::optional<ListReadError>& read_error, const Console& console);

// Tells the failed read, with outcome after the reason ("; nothing was
// written", or nothing once pages were written).
void TellListReadError(const ListSource& list, const ListReadError& failed,
                       const char* outcome, const Console& console);
