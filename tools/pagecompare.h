#pragma once

#include <tiffio.h>

#include <string>

// Compares the current page of `expected` (an input page) with the current
// page of `actual` (the page our programs wrote for it).
//
// The page's own directory is compared entry for entry as the two files
// store it, not as libtiff reads it: tag, type, count and values, numbers
// in either byte order alike, fractions by their two halves, texts and
// bytes byte for byte, a tag stored twice in the order stored. What may
// differ: where the strips or tiles lie and the width of those entries;
// pointers to directories the page owns, whose directories are compared in
// turn (with their pixels and maker notes); the values of PageNumber, which
// a page past place 65535 of its file (as TIFFCurrentDirectory counts it)
// may lack; JPEGInterchangeFormat's offset; FreeOffsets and FreeByteCounts,
// which may be dropped; 8-byte types narrowed to their 4-byte kind where a
// BigTIFF page went into a classic file; and, for a page libtiff cannot
// write in its own encoding, every entry that describes the encoding. The
// fields as libtiff reads them and the decoded pixels are compared too.
//
// Returns an empty string when they are the same, otherwise a one-line
// description of the first difference. When the input page itself cannot be
// decoded and nothing else differs, the text starts with "unreadable input:"
// so that callers can tell a damaged source apart from a faulty copy.
std::string ComparePages(TIFF* expected, TIFF* actual);
