// Reading and encoding a page's blocks on other threads, each with libtiff
// handles of its own, while one writer puts them into the output in order.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A diagnostic libtiff made on a handle of a worker thread. Told again on
// the handle it stands for, it reaches the same handlers and reads the same
// as when that handle makes it itself.
struct TiffNote {
  bool on_writer = false;  // made by the writer's handle, else the reader's
  bool error = false;      // else a warning
  bool has_module = false;
  std::string module;
  std::string text;
};

// Collects the notes of the handles it is installed on (see NoteHandlers)
// while recording; drops them otherwise.
class NoteLog {
 public:
  void Record(bool on) { recording_ = on; }
  bool recording() const { return recording_; }
  void Add(TiffNote note) { notes_.push_back(std::move(note)); }
  std::vector<TiffNote> Take() { return std::exchange(notes_, {}); }
  void Clear() { notes_.clear(); }

  // Whether a note told of memory that could not be had, or could not be
  // kept for want of memory, since the last Forgive.
  bool short_of_memory() const { return short_of_memory_; }
  void MarkShortOfMemory() { short_of_memory_ = true; }
  void Forgive() { short_of_memory_ = false; }

 private:
  bool recording_ = false;
  bool short_of_memory_ = false;
  std::vector<TiffNote> notes_;
};

// What a handle's error and warning handlers are given to find their log.
struct NoteTap {
  NoteLog* log;
  bool on_writer;
};

// Handlers for TIFFOpenOptionsSetErrorHandlerExtR and ...WarningHandlerExtR
// with a NoteTap as user data. They keep libtiff from printing the note.
int KeepErrorNote(TIFF*, void* tap, const char* module, const char* format,
                  va_list args);
int KeepWarningNote(TIFF*, void* tap, const char* module, const char* format,
                    va_list args);

// Tells each note again, on the reader or the writer it stands for; the
// writer's only when writer_notes.
void TellNotes(const std::vector<TiffNote>& notes, TIFF* reader, TIFF* writer,
               bool writer_notes = true);

// One block read and encoded on a worker thread.
struct PreparedBlock {
  tmsize_t read = -1;  // what reading returned; -1: unreadable
  // The bytes read, kept where the encoding below may not be written as it
  // is (it is not whole, or notes were made); else empty, and the block is
  // read again where its encoding cannot be written.
  std::vector<uint8_t> decoded;
  // The block as the writer's codec encodes it, or its stand-in when
  // unreadable; valid only when encoded_whole.
  // When unreadable: its compressed bytes stand in (carried), else a blank
  // band; the stand-in and what writing it returned are those above.
  std::vector<uint8_t> encoded;
  bool encoded_whole = false;
  bool carried = false;
  tmsize_t wrote = 0;
  std::vector<TiffNote> notes;  // made while it was read, then encoded
  // For a block whose compressed bytes are kept once decoding it showed
  // whether it is damaged: only that, and the notes decoding made.
  bool decodes = true;
};

// The blocks a copy goes through: [first, end), after reading [warm, first)
// and dropping what they held. libtiff's messages name the row a reader
// read last, and a decoder may tell some things once a page: a copy that
// starts part way reads blocks before first, as a copy of every block
// would have.
struct BlockRange {
  uint32_t warm;
  uint32_t first;
  uint32_t end;
};

// How a copy of a page's blocks takes part in that: on a worker, it copies
// a part of the blocks and hands each on; in the writer, it takes the
// prepared blocks in place of reading them, and their encoding in place of
// encoding them where that comes out the same. The copy calls it only for
// pages whose blocks are decoded and encoded again, or decoded to be
// checked: of those, only the check is done elsewhere.
class BlockWork {
 public:
  virtual ~BlockWork() = default;
  // True for a copy of part of a page's blocks: a page it cannot take part
  // in is then not copied at all.
  virtual bool Partial() const { return false; }
  // The blocks to copy, of count.
  virtual BlockRange Range(uint32_t count) { return {0, 0, count}; }
  // Called once, just before the first block of the range is read.
  virtual void Begin() {}
  // A block whose compressed bytes are kept has been decoded, to see
  // whether it is damaged. A partial copy goes no further with it.
  virtual void Checked(uint32_t /*block*/, bool /*decodes*/) {}
  // A block has been read as usual, into data; it is written next.
  virtual void Read(uint32_t /*block*/, tmsize_t /*read*/,
                    const void* /*data*/) {}
  // A block has been written as usual: wrote is what writing it, or its
  // stand-in, returned; carried, for an unreadable block, that its
  // compressed bytes stood in.
  virtual void Copied(uint32_t /*block*/, tmsize_t /*read*/, tmsize_t /*wrote*/,
                      bool /*carried*/) {}
  // True once the rest of the blocks are not wanted.
  virtual bool Stopped() const { return false; }

  // Lets go of the memory the work holds for pages ahead, and of the
  // threads that do it, for the writer to copy on alone; false where it
  // held none.
  virtual bool FreeMemory() { return false; }
  // The block prepared elsewhere, or null to copy it here.
  virtual const PreparedBlock* Prepared(uint32_t /*block*/) { return nullptr; }
  // Whether the prepared block's encoding is written as it is; else its
  // decoded bytes are encoded here.
  virtual bool AsEncoded(const PreparedBlock& /*block*/) { return false; }
};
