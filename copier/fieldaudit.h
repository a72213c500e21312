// libtiff reads an entry of a tag it defines only in the type and count it
// defines: one stored otherwise it leaves out with no more than a warning
// (an Orientation of two values), or turns into its own type (an Artist
// stored as numbers comes back as text). Either way the page would come
// out without what its file stores.
#pragma once

#include <tiffio.h>

#include "rawdirectory.h"
#include "report.h"

// Tells each entry of the page's directory, as its file stores it, that
// libtiff left out or read as text from numbers or numbers from text.
// False when it told one.
bool TellEntriesNotRead(TIFF* reader, const RawDirectory& stored,
                        const PageLabel& page, const Report& report);
