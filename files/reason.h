// Why a file could not be opened or written, as the user is told it.
#pragma once

#include <string>

// Refused by us although the system would open it: an input that cannot be
// read from its start again, as a TIFF reader must (a FIFO, a socket, a
// terminal). Kept apart from the system's error numbers, which are positive.
inline constexpr int kNotRereadable = -1;

// ": " and the text for error (an errno value or one of ours above), to
// append to a message; nothing when error is 0, where no reason is known.
std::string Reason(int error);
