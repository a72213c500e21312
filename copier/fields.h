// Carrying a page's fields from a reader to a writer.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>

// Sets on the writer's current page every field of the reader's current page
// that says how its pixels are read, how large it is and what it says about
// itself, except the tags in leave_out. A field the page lacks stays unset.
// What only describes the old file's layout (offsets, byte counts, pointers
// to other directories) and the page number are never carried.
void CopyFields(TIFF* reader, TIFF* writer,
                std::span<const uint32_t> leave_out = {});

// Tags whose data would point into the old file, or contradict the new one.
bool IsStructureTag(uint32_t tag);
