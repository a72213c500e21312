// Pages whose compression libtiff reads but cannot write back.
#pragma once

#include <tiffio.h>

#include "pagecopy.h"

// Writes the reader's current page as 8-bit RGB under a lossless codec,
// decoded through libtiff's RGBA interface: the one way to read an
// old-style JPEG page whole.
PageOutcome CopyPageAsRgb(TIFF* reader, TIFF* writer, const PageLabel& page,
                          const Report& report);
