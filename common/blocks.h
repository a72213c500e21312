// Moving a page's image data, strip by strip or tile by tile.
#pragma once

#include <tiffio.h>

#include "pagecopy.h"

enum class BlockData {
  kDecoded,     // decoded by the reader and encoded again by the writer
  kCompressed,  // the compressed bytes, unchanged; progress shows their size
  // The compressed bytes, unchanged, where progress must look as if they
  // had been decoded: it shows the size the decoder would have delivered.
  kCompressedShownDecoded,
};

// Copies every strip or tile of the reader's current page to the same
// number in the writer, through one buffer. Returns false, after telling
// the user once, when a block could not be read or written whole.
bool CopyBlocks(TIFF* reader, TIFF* writer, BlockData data,
                const PageLabel& page, const Console& console);

// Prints the progress line for one strip or tile.
void PrintBlockProgress(const Console& console, tmsize_t read, tmsize_t wrote);
