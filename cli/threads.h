// How many threads copy pages.
#pragma once

#include <optional>

// The number of threads FOLIOKNIT_THREADS asks for (value, which may be
// null when it is not set), or by default the cores this process may run
// on. Nothing when value is not a whole number of at least 1.
std::optional<unsigned> ThreadCount(const char* value);
