// The image data of an image a page owns (a pyramid level, a thumbnail, a
// preview under its SubIFD tag): its strips or tiles moved to the output
// as they are, after decoding each to find damage where the page itself
// would be decoded.
#pragma once

#include <tiffio.h>

#include <optional>
#include <string>
#include <vector>

#include "directorywriter.h"
#include "faultteller.h"
#include "ownedcheck.h"
#include "ownedgraph.h"
#include "ownednames.h"
#include "pagecopy.h"
#include "report.h"

// Whether the directory holds image data: strip or tile offsets.
bool HoldsImage(const OwnedDirectory& directory);

// The stored bytes of the directory's blocks, for the size an output needs.
uint64_t OwnedImageBytes(const RawFile& input, const OwnedDirectory& directory);

// Moves the blocks of the image `directory` (at `place`, for messages) to
// the end of the output and returns their new offsets, in the order of its
// offsets entry. Blocks that cannot be decoded are moved as they are and
// told; `damaged` is then set. The blocks' check is taken from `checks`
// where it was made there. Nothing, after telling why, when the image
// cannot be carried at all.
std::optional<std::vector<uint64_t>> MoveOwnedBlocks(
    TIFF* reader, const DirectoryWriter& writer, const RawFile& input,
    const RawFile& output, const OwnedDirectory& directory, CopyMode mode,
    const OwnedPlace& place, FaultTeller& teller, OwnedChecks* checks,
    bool& damaged);

// The directory as an image whose blocks a copy in `mode` decodes to check;
// nothing when it is none, or its fields are past sizing the work.
std::optional<CheckedImage> CheckedImageOf(const RawFile& input,
                                           const OwnedDirectory& directory,
                                           CopyMode mode);
