// Whether libtiff read a page's encoding as its file stores it.
#pragma once

#include <tiffio.h>

// True when libtiff read every field that decides how the reader's current
// page is laid out and encoded as its file stores it (an absent one as
// TIFF's default). Where it did not (a count or type it does not take, a
// value it mends), blocks encoded again would be encoded as libtiff read
// the page, while the page's directory in the output says what its file
// stores.
bool EncodingReadAsStored(TIFF* reader);
