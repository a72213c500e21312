// Setting up the libtiff writer that encodes a page's blocks again. Only
// the encoder reads these fields: the page's directory in the output is
// written from the entries its input stores (see pagedirectory.h).
#pragma once

#include <tiffio.h>

// Sets on the encoder the fields of the reader's current page that decide
// how its blocks are laid out and encoded, as libtiff read them, so that
// the blocks come out as the reader's decoder took them in. `compression`
// is the codec to encode with.
void SetUpEncoder(TIFF* reader, TIFF* encoder, uint16_t compression);
