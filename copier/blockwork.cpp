#include "blockwork.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "bufferedinput.h"
#include "messagetext.h"
#include "reason.h"

namespace {

// libtiff tells of an allocation that failed in these words (among others
// that its codecs use). Taking another message for one only costs the
// work of a worker, which the writer then does itself.
bool TellsOfShortMemory(std::string_view text) {
  for (const std::string_view words :
       {"No space for", "No space to", "Out of memory", "Cannot allocate",
        "Failed to allocate", "Not enough memory"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

int Keep(TIFF* tiff, void* user_data, bool error, const char* module,
         const char* format, va_list args) {
  const auto* tap = static_cast<const NoteTap*>(user_data);
  if (!tap->log->recording()) return 1;
  // A throw must not cross libtiff's frames.
  try {
    TiffNote note;
    note.on_writer = tap->on_writer;
    note.error = error;
    note.has_module = module != nullptr;
    if (module != nullptr) note.module = module;
    note.text = FormatText(format, args);
    // libtiff tells a read that failed as bytes it did not get.
    if (error) note.text += Reason(BufferedInput::TakeReadError(tiff));
    if (TellsOfShortMemory(note.text)) tap->log->MarkShortOfMemory();
    tap->log->Add(std::move(note));
  } catch (const std::bad_alloc&) {
    tap->log->MarkShortOfMemory();
  }
  return 1;
}

}  // namespace

int KeepErrorNote(TIFF* tiff, void* tap, const char* module, const char* format,
                  va_list args) {
  return Keep(tiff, tap, true, module, format, args);
}

int KeepWarningNote(TIFF* tiff, void* tap, const char* module,
                    const char* format, va_list args) {
  return Keep(tiff, tap, false, module, format, args);
}

void TellNotes(const std::vector<TiffNote>& notes, TIFF* reader, TIFF* writer,
               bool writer_notes) {
  for (const TiffNote& note : notes) {
    if (note.on_writer && !writer_notes) continue;
    TIFF* tiff = note.on_writer ? writer : reader;
    const char* module = note.has_module ? note.module.c_str() : nullptr;
    if (note.error) {
      TIFFErrorExtR(tiff, module, "%s", note.text.c_str());
    } else {
      TIFFWarningExtR(tiff, module, "%s", note.text.c_str());
    }
  }
}
