// An open TIFF file that closes itself and remembers whether libtiff
// reported an error on it.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "bufferedinput.h"
#include "bufferedoutput.h"

// The libtiff mode every input is read with; see TiffFile::OpenInput.
inline constexpr char kInputMode[] = "rmc";
// The same, for a handle that reads no directory through libtiff.
inline constexpr char kHeaderOnlyMode[] = "rmch";

// Whether libtiff's own warnings and errors about a file reach standard
// error. An input opened only to be counted or measured ahead of the copy
// keeps them to itself: they are told once, when its pages are copied.
enum class LibtiffMessages { kShown, kHidden };

class TiffFile {
 public:
  TiffFile() = default;
  TiffFile(TiffFile&&) noexcept = default;
  // Closes the file held before taking the other's, while its error state
  // still exists for the close to report into.
  TiffFile& operator=(TiffFile&& other) noexcept {
    tiff_.reset();
    state_ = std::move(other.state_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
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

  // Opens an output on fd, a new file open for reading and writing, with a
  // libtiff write mode ("w", "w8"), through one write-behind buffer. The
  // TiffFile owns fd from here on, also when the open fails; name is what
  // libtiff's messages call it.
  static TiffFile OpenOutput(int fd, const std::string& name, const char* mode);

  explicit operator bool() const { return tiff_ != nullptr; }
  int error() const { return open_error_; }
  // Why an input could not be opened, to end a message with: ": " and the
  // system's reason, or what the file is instead of a TIFF file; nothing
  // where libtiff told why.
  std::string WhyNotOpened() const;
  // Why a write to an output failed, 0 when none did or it is not known.
  int write_error() const { return output_ ? output_->error() : 0; }
  TIFF* get() const { return tiff_.get(); }

  // True once libtiff has reported an error on this file, including during
  // the open and the close, or a buffered write has failed.
  bool HadError() const {
    return (state_ && state_->error_seen) || (output_ && !output_->Ok());
  }

  // Closes the file; a writer finishes its last page here. Returns false
  // when any error was reported on the file, or a write failed, now or
  // before.
  bool Close();

 private:
  struct State {
    std::string name;  // what messages call the file
    bool error_seen = false;
    bool hidden = false;
  };
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };

  template <typename OpenCall>
  static TiffFile OpenWith(const std::string& name, OpenCall open,
                           LibtiffMessages messages = LibtiffMessages::kShown);

  static TiffFile OpenWalkOn(std::unique_ptr<BufferedInput> input,
                             const std::string& name);
  static void Tell(const State& state, bool warning, const char* module,
                   const char* format, va_list args);
  static std::string KindOfStart(BufferedInput* input);

  static int NoteError(TIFF*, void* user_data, const char*, const char*,
                       va_list);
  static int NoteWarning(TIFF*, void* user_data, const char*, const char*,
                         va_list);

  // The state lives on the heap so that libtiff's pointer to it stays valid
  // when the TiffFile moves; it is declared first so that it outlives the
  // handle, whose close may still report errors.
  std::unique_ptr<State> state_;
  std::unique_ptr<BufferedInput> input_;    // outlives the handle reading it
  std::unique_ptr<BufferedOutput> output_;  // and the one writing this
  std::unique_ptr<TIFF, Closer> tiff_;
  int open_error_ = 0;
  std::string not_tiff_;  // what an input is instead, when it is no TIFF
};
