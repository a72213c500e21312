// Opening an input that a TIFF reader may read from its start again.
#pragma once

#include <string>

#include "uniquefd.h"

// Opens name for reading without waiting for a writer, and keeps it only
// when it is a regular file or a block device: a TIFF reader seeks back,
// which a FIFO, a socket or a terminal cannot do, and a second open of a
// FIFO would wait for a writer that has gone. Nothing otherwise, with the
// reason in error (an errno value, EISDIR for a folder, or kNotRereadable).
UniqueFd OpenRereadable(const std::string& name, int& error);

// The same test on a name, without opening it: stat's errno, EISDIR, or
// kNotRereadable, or 0 for a file that may be opened.
int RereadableError(const std::string& name);
