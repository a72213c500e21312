// An open TIFF file that closes itself and remembers whether libtiff
// reported an error on it.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bufferedinput.h"
#include "clientfile.h"

// The libtiff mode every input is read with; see TiffFile::OpenInput.
inline constexpr char kInputMode[] = "rmc";
// The same, for a handle that reads no directory through libtiff.
inline constexpr char kHeaderOnlyMode[] = "rmch";

// Whether libtiff's own warnings and errors about a file reach standard
// error. An input opened only to be counted or measured ahead of the copy
// keeps them to itself: they are told once, when its pages are copied.
enum class LibtiffMessages { kShown, kHidden };

// What libtiff tells about one file: each warning and error shown on
// standard error as libtiff's own line after "Folioknit: " and the file's
// name (unless hidden), and each error noted. Warnings about an entry's
// type, count or value as libtiff reads it are not shown: every entry is
// carried as the file stores it, whatever libtiff makes of it.
class FileNotes {
 public:
  FileNotes(std::string name, LibtiffMessages messages)
      : name_(std::move(name)), hidden_(messages == LibtiffMessages::kHidden) {}

  // Handlers for a handle on the file, with this as their user data.
  NoteHandlers Handlers() { return {NoteError, NoteWarning, this}; }

  bool error_seen() const { return error_seen_; }
  const std::string& first_error_in() const { return first_error_in_; }
  void Hide() { hidden_ = true; }

  // The notes of the file tiff reads, where it reads through a
  // BufferedInput opened by TiffFile::OpenInput; null otherwise.
  static FileNotes* Of(TIFF* tiff);

  // From here to EndBlock libtiff's messages are about one block, `kind`
  // ("strip", "tile") number `number` of `page` ("2 of scan.tif", which
  // must outlive the block): a decoder reading past damage tells of every
  // row it stumbles on, hundreds of lines for one strip. The first few of
  // each source are shown, and EndBlock says how many more there were.
  // The block is named only where that is told: pages of thousands of
  // blocks pay nothing for it.
  void BeginBlock(const char* kind, uint32_t number, const std::string& page);
  void EndBlock();

 private:
  static int NoteError(TIFF*, void* user_data, const char* module,
                       const char* format, va_list args);
  static int NoteWarning(TIFF*, void* user_data, const char* module,
                         const char* format, va_list args);
  void Tell(bool warning, const char* module, const char* format, va_list args,
            const std::string& reason);
  bool Shown(const char* module);
  std::string BlockName() const;

  std::string name_;
  bool hidden_;
  bool error_seen_ = false;
  // The block messages are about (see BeginBlock); kind null outside one.
  const char* block_kind_ = nullptr;
  uint32_t block_number_ = 0;
  const std::string* block_page_ = nullptr;
  std::string first_error_in_;
  // Per source of messages in the block: how many came, in order of their
  // first.
  std::vector<std::pair<std::string, uint64_t>> block_counts_;
};

class TiffFile {
 public:
  TiffFile() = default;
  TiffFile(TiffFile&&) noexcept = default;
  // Closes the file held before taking the other's, while its error state
  // still exists for the close to report into.
  TiffFile& operator=(TiffFile&& other) noexcept {
    tiff_.reset();
    notes_ = std::move(other.notes_);
    input_ = std::move(other.input_);
    tiff_ = std::move(other.tiff_);
    open_error_ = other.open_error_;
    not_tiff_ = std::move(other.not_tiff_);
    return *this;
  }

  // Opens name with a libtiff mode ("r", "w", "w8", ...). Returns an empty
  // TiffFile when the open fails.
  //
  // Every TiffFile shows libtiff's warnings and errors about it on standard
  // error, in the order libtiff gives them, as libtiff's own line after
  // "Folioknit: " and the file's name (unless opened with
  // LibtiffMessages::kHidden); it also notes the errors.
  static TiffFile Open(const std::string& name, const char* mode);

  // Opens an input the way the programs read them: through one read-ahead
  // buffer instead of mapping the file into memory, so that a run's memory
  // does not grow with the input, and without strip chopping, which would
  // present one large uncompressed strip as many small ones and so change
  // the page's layout in the copy. Only a file that can be read from its
  // start again is opened (see OpenRereadable); when the file cannot be
  // opened, error() tells why. A file whose first bytes show it to be of
  // another kind (see filekind.h) is not handed to libtiff; one that may be
  // a TIFF file but is none has libtiff tell why, and error() is 0.
  static TiffFile OpenInput(const std::string& name,
                            LibtiffMessages messages = LibtiffMessages::kShown);

  // Opens an input only to walk its pages raw (see pagewalk.h): its header
  // read, no directory, through blocks sized for directories far apart,
  // and libtiff's messages about it kept back (they are told when its pages
  // are copied). The first form reads through a descriptor of its own to
  // the file open on fd, which stays the caller's.
  static TiffFile OpenWalk(int fd, const std::string& name);
  static TiffFile OpenWalk(const std::string& name);

  explicit operator bool() const { return tiff_ != nullptr; }
  int error() const { return open_error_; }
  // Why an input could not be opened, to end a message with: ": " and the
  // system's reason, or what the file is instead of a TIFF file; nothing
  // where libtiff told why.
  std::string WhyNotOpened() const;
  TIFF* get() const { return tiff_.get(); }

  // True once libtiff has reported an error on this file, including during
  // the open and the close.
  bool HadError() const { return notes_ && notes_->error_seen(); }
  // The block libtiff first told an error about, where it was reading one
  // ("strip 3 of page 2 of scan.tif"); empty otherwise.
  std::string FirstErrorIn() const {
    return notes_ ? notes_->first_error_in() : std::string();
  }

  // Closes the file. Returns false when any error was reported on it.
  bool Close();

 private:
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };

  template <typename OpenCall>
  static TiffFile OpenWith(const std::string& name, OpenCall open,
                           LibtiffMessages messages = LibtiffMessages::kShown);

  static TiffFile OpenWalkOn(std::unique_ptr<BufferedInput> input,
                             const std::string& name);
  static std::string KindOfStart(BufferedInput* input);

  // The notes live on the heap so that libtiff's pointer to them stays
  // valid when the TiffFile moves; they are declared first so that they
  // outlive the handle, whose close may still report errors.
  std::unique_ptr<FileNotes> notes_;
  std::unique_ptr<BufferedInput> input_;  // outlives the handle reading it
  std::unique_ptr<TIFF, Closer> tiff_;
  int open_error_ = 0;
  std::string not_tiff_;  // what an input is instead, when it is no TIFF
};
