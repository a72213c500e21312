// Whether a page's directory lies wholly inside its file.
#pragma once

#include <tiffio.h>

// False when the reader's current directory, a value it points to, or its
// pointer to the next directory reaches past the end of the file, as in a
// truncated file. libtiff reads such a directory with no more than
// warnings: it drops the fields it cannot read, and it takes a pointer it
// cannot read for the end of the chain, so that the pages after it are
// lost without an error.
bool DirectoryFitsFile(TIFF* reader);
