// A page's EXIF and GPS directories, and the interoperability directory
// inside EXIF: directories of metadata that the page points to and that
// hold no image.
#pragma once

#include <tiffio.h>

#include "report.h"

// Writes the EXIF and GPS directories of the reader's current page to the
// writer, whose current page must still be empty, and points the writer's
// page at them. libtiff links only image directories into the page chain,
// so these are written ahead of the page's own directory. The reader stays
// on its page. Returns false when a directory or an entry was left out; the
// user was told which and why.
bool CopyMetadataDirectories(TIFF* reader, TIFF* writer, const PageLabel& page,
                             const Report& report);

// Forgets the pointers CopyMetadataDirectories set, for a page that is then
// left out: the next page must not point at this one's metadata.
void DropMetadataPointers(TIFF* writer);

// Tells of each tag of the reader's current directory that points to a
// directory we do not know how to carry (the field copier leaves such tags
// out). `directory` names the directory within the page, as in "the EXIF
// directory of ", or is empty for the page's own. Returns false when there
// was one.
bool TellUncarriedPointers(TIFF* reader, const char* directory,
                           const PageLabel& page, const Report& report);
