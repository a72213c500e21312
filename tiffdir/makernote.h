// A camera's maker note: bytes inside the EXIF directory that most makers
// fill with a directory of their own. Where that directory addresses its
// values from the start of the file, as most cameras write it, every
// offset in it points at other bytes once the note moves; these are found
// here so that they can move with it.
#pragma once

#include <cstdint>
#include <vector>

#include "directorywriter.h"

enum class MakerNoteLayout {
  kNoDirectory,    // no directory found in it: carried as it is
  kSelfContained,  // its own TIFF header, or offsets from the note itself
  kFromFile,       // offsets from the start of the file: moved with it
  kUnknown,        // a directory whose offsets fit neither reading
};

struct MakerNote {
  MakerNoteLayout layout = MakerNoteLayout::kNoDirectory;
  std::vector<InnerOffset> offsets;  // kFromFile: the offsets to move
  bool big_endian = false;           // the byte order its directory was read in
  bool has_header = false;           // a TIFF header of its own names its order
};

// Reads the note `note`, which stood at `note_at` in a file of the given
// byte order.
MakerNote ReadMakerNote(const std::vector<uint8_t>& note, uint64_t note_at,
                        bool file_big_endian);
