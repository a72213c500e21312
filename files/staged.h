// Output files that appear whole or not at all.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tempfile.h"
#include "tifffile.h"
#include "uniquefd.h"

// An output TIFF written to a temporary file and put in place only when it
// is finished, so that a failing or interrupted run leaves any earlier file
// of that name as it was, and a run killed outright leaves nothing behind
// where the file system has unnamed files.
//
// Where it can, the finished file is renamed over the old one, which it
// replaces at once; it then carries the old file's owner, group, mode and
// extended attributes. Where a rename would lose or cannot do that (the
// name is a symbolic link, the file has further hard links or an owner this
// user cannot give a new file, the folder takes no new file or its sticky
// bit refuses the rename), the finished file is copied into the old one,
// which keeps everything but is rewritten in place at the end. A name that
// is a symbolic link leading nowhere gets the file it leads to created at
// the end. What is not a regular file (a FIFO, a device) is written directly.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&& other) noexcept;
  ~StagedOutput();

  // Starts the output `name` with a libtiff write mode ("w" or "w8").
  // Fails, as opening `name` for writing would, on a missing folder or an
  // existing file that may not be written; the StagedOutput is then empty
  // and error() tells why.
  static StagedOutput Create(const std::string& name, const char* mode);

  explicit operator bool() const { return static_cast<bool>(file_); }
  TIFF* get() const { return file_.get(); }

  // True once libtiff has reported an error on the file or a write to it
  // failed: Commit will then fail.
  bool HadError() const { return file_.HadError(); }

  // The system's error number for the last failure, 0 when none is known
  // (libtiff reported the error itself).
  int error() const { return error_; }

  // Closes the file, which finishes its last page, and puts it in place.
  // Returns false when libtiff reported an error on it or putting it in
  // place failed; the old file is then as it was, unless the failure came
  // while it was being rewritten in place.
  bool Commit();

  // Closes and removes what was written; nothing appears under the name.
  void Discard();

 private:
  enum class Finish {
    kDirect,        // written where it goes; nothing left to do
    kRename,        // renamed onto the name
    kCopyInto,      // copied into the old file, open in old_
    kCreateTarget,  // copied into the file a dangling link leads to
  };

  static StagedOutput Fail(int error);
  static StagedOutput Direct(const std::string& name, const char* mode);
  bool Start(const char* mode);
  bool Place();
  bool Rename();
  bool CopyInto(int to);
  void Forget();

  std::string name_;
  Finish finish_ = Finish::kDirect;
  TempFile temp_;
  UniqueFd old_;  // the file being replaced, when there is one
  struct stat old_status_ {};
  TiffFile file_;
  int error_ = 0;
};
