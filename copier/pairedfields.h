// libtiff keeps XResolution and YResolution under one mark, and XPosition
// and YPosition under another: once either of a pair is set, it writes
// both, the missing one as 0. A page whose file holds only one of a pair
// that libtiff can read would come out with a value it never had.
#pragma once

#include <tiffio.h>

#include "rawdirectory.h"
#include "report.h"

// Unsets on the writer each pair of which the page's directory, as its
// file `input` stores it, holds only one that libtiff can read, and tells the
// user so. False when it left something out.
bool LeaveOutLonePairs(TIFF* writer, const RawFile& input,
                       const RawDirectory& stored, const PageLabel& page,
                       const Report& report);
