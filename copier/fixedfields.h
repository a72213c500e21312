// The fields that libtiff keeps in its own directory structure, and the
// codec fields: each has its own calling convention for TIFFGetField, so
// they cannot be carried by the generic path for other tags.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>

// The fixed fields in the order they must be set: the basic layout first,
// so that codec fields, per-sample arrays and the colour map find what they
// depend on already in place.
std::span<const uint32_t> FixedFieldOrder();

// Copies one of those fields if the reader's page has it.
void CopyFixedField(TIFF* reader, TIFF* writer, uint32_t tag);

// Whether the reader's page has the field, read from its directory; nothing
// when the tag is not one of those fields.
std::optional<bool> HasFixedField(TIFF* reader, uint32_t tag);
