/*
 * Works out how many copying threads to run: the cores the process's affinity mask allows, and the
 * count a setting's text asks for, capped at those cores.
 */
#include "threads.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstring>

unsigned AvailableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::optional<ThreadChoice> ThreadCount(const char* value, unsigned cores) {
  // A zero core count is taken as one, so neither the default nor the cap gives zero threads.
  cores = std::max(cores, 1u);
  if (value == nullptr || *value == '\0') return ThreadChoice{cores};
  const char* end = value + std::strlen(value);
  unsigned count = 0;
  const auto [stop, error] = std::from_chars(value, end, count);
  if (stop != end ||
      (error != std::errc() && error != std::errc::result_out_of_range))
    return std::nullopt;
  // A number too large for any count asks for as many as can be had.
  if (error == std::errc::result_out_of_range) count = cores + 1;
  // "0" is refused here; with 8 cores, "12" gives 8 with capped set, and "3" gives 3.
  if (count < 1) return std::nullopt;
  if (count > cores) return ThreadChoice{cores, true};
  return ThreadChoice{count};
}
