#include "threads.h"

#include <sched.h>

#include <charconv>
#include <cstring>

namespace {

// The cores the process may run on, which taskset or a container may make
// fewer than the machine has.
unsigned AvailableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace

std::optional<unsigned> ThreadCount(const char* value) {
  if (value == nullptr) return AvailableCores();
  const char* end = value + std::strlen(value);
  unsigned count = 0;
  const auto [stop, error] = std::from_chars(value, end, count);
  if (error != std::errc() || stop != end || value == end || count < 1)
    return std::nullopt;
  return count;
}
