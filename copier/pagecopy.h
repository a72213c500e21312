// The page copier both programs are built on: one page of a reader into
// the current page of a writer.
#pragma once

#include <tiffio.h>

#include "blockwork.h"
#include "report.h"
#include "storedruns.h"

enum class CopyMode {
  kReencode,  // decode every block and encode it again under the same codec
  // Copy the compressed blocks unchanged wherever the page comes out the
  // same: much faster, and lossless like the default.
  kRaw,
};

enum class PageOutcome {
  kWhole,       // the page, as it went in
  kDamaged,     // written, but not whole; the user was told
  kNotWritten,  // left out before anything was set on the writer; told
};

// Copies the reader's current page into the writer's current page: its
// fields, then its image data strip by strip or tile by tile, printing a
// progress line for each. The directories the page owns are not copied
// here (see ownedtree.h); the page's own directory is never selected,
// written or flushed, and the reader is left on its page.
// After kNotWritten the writer's current page is still empty: the caller
// must not finish it as a page. Work, when given, takes part in copying the
// blocks of a page that is decoded and encoded again (see BlockWork); runs,
// when given, in moving the stored bytes of blocks copied unchanged (see
// StoredRuns).
PageOutcome CopyPage(TIFF* reader, TIFF* writer, const PageLabel& page,
                     const Report& report, CopyMode mode = CopyMode::kReencode,
                     BlockWork* work = nullptr, StoredRuns* runs = nullptr);

// True when the default mode decodes the reader's current page and encodes
// it again, which costs far more than moving its bytes: uncompressed pages
// and compressed blocks carried unchanged are left out.
bool DecodedAndEncoded(TIFF* reader);

// True when the default mode decodes the reader's current page only to
// find damage, and then carries its compressed bytes unchanged.
bool DecodedToCheck(TIFF* reader);
