// Carrying the tags libtiff keeps as a list beside its fixed directory:
// descriptive texts, colour and ICC data, metadata blocks, private tags.
#pragma once

#include <tiffio.h>

#include <cstdint>

// Copies tag from the reader's page to the writer's, teaching the writer
// the tag first when only the reader's file defined it. A tag that points
// to a directory is not copied.
void CopyCustomField(TIFF* reader, TIFF* writer, uint32_t tag);

// Whether the field's values are offsets of directories the page owns:
// copied as numbers they would point into the old file; they are written
// apart (see ownedtree.h).
bool PointsToDirectory(const TIFFField* field);
