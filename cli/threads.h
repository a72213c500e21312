// How many threads copy pages.
#pragma once

#include <optional>

// The cores this process may run on, which taskset or a container may make
// fewer than the machine has.
unsigned AvailableCores();

struct ThreadChoice {
  unsigned count;
  // More were asked for than there are cores: count is the cores.
  bool capped = false;
};

// The number of threads FOLIOKNIT_THREADS asks for (value, which is null or
// empty when it is not set), at most `cores`; by default `cores`. Nothing
// when value is not a whole number of at least 1.
std::optional<ThreadChoice> ThreadCount(const char* value, unsigned cores);
