// The page copier both programs are built on: the blocks of one page of a
// reader, out to where they are stored.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blocksink.h"
#include "blockwork.h"
#include "clientfile.h"
#include "directorywriter.h"
#include "report.h"

enum class CopyMode {
  kReencode,  // decode every block and encode it again under the same codec
  // Copy the compressed blocks unchanged wherever the page comes out the
  // same: much faster, and lossless like the default.
  kRaw,
};

enum class PageOutcome {
  kWhole,       // the page, as it went in
  kDamaged,     // written, but not whole; the user was told
  kNotWritten,  // left out before anything was stored; told
};

// Where a page's blocks go, and how the libtiff writer in memory that
// encodes them again is made: named as the output (its messages are the
// output's), in the output's write mode (samples are encoded in its byte
// order), its messages going to `handlers`.
struct PageOut {
  BlockSink& sink;
  const std::string& name;
  const std::string& write_mode;
  NoteHandlers handlers;
};

// How a page that could not be written in its own encoding was written:
// the entries that describe the new one, and the stored tags that no
// longer apply.
struct Reencoding {
  std::vector<OutEntry> entries;
  std::vector<uint16_t> dropped;
};

struct CopiedPage {
  PageOutcome outcome = PageOutcome::kNotWritten;
  bool tiled = false;   // as stored in the output
  uint32_t blocks = 0;  // as stored in the output
  Reencoding reencoding;
};

// Copies the image data of the reader's current page, strip by strip or
// tile by tile, printing a progress line for each. The page's directory
// and those it owns are not written here (see pagedirectory.h and
// ownedtree.h), and the reader is left on its page. After kNotWritten
// nothing of the page was stored. Work, when given, takes part in copying
// the blocks of a page that is decoded and encoded again (see BlockWork).
CopiedPage CopyPage(TIFF* reader, const PageOut& out, const PageLabel& page,
                    const Report& report, CopyMode mode = CopyMode::kReencode,
                    BlockWork* work = nullptr);

// True when the default mode decodes the reader's current page and encodes
// it again, which costs far more than moving its bytes: uncompressed pages
// and compressed blocks carried unchanged are left out.
bool DecodedAndEncoded(TIFF* reader);

// True when the default mode decodes the reader's current page only to
// find damage, and then carries its compressed bytes unchanged.
bool DecodedToCheck(TIFF* reader);

// Whether a libtiff write mode makes a big-endian file.
bool BigEndianMode(const std::string& write_mode);
