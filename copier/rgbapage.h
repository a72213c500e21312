// Pages whose compression libtiff reads but cannot write back.
#pragma once

#include <tiffio.h>

#include "blockout.h"
#include "pagecopy.h"

// Writes the reader's current page as 8-bit RGB under a lossless codec,
// decoded through libtiff's RGBA interface: the one way to read an
// old-style JPEG page whole. The blocks are encoded through out's encoder;
// `copied` is told how, with the entries that describe them and the stored
// ones that no longer apply.
void CopyPageAsRgb(TIFF* reader, BlockOut& out, const PageLabel& page,
                   const Report& report, CopiedPage& copied);
