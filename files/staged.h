// Output files that appear whole or not at all.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "bufferedoutput.h"
#include "tempfile.h"
#include "uniquefd.h"

// An output file written to a temporary file and put in place only when it
// is finished, so that a failing or interrupted run leaves any earlier file
// of that name as it was, and a run killed outright leaves nothing behind
// where the file system has unnamed files.
//
// A name that no file has yet is given to the finished file in one step,
// which fails rather than replace a file that took the name meanwhile; a
// symbolic link leading nowhere gets the file it leads to made that way.
// Where it can, the finished file is renamed over an old one, which it
// replaces at once; it then carries the old file's owner, group, mode and
// extended attributes. Where a rename would lose or cannot do that (the
// name is a symbolic link, the file has further hard links or an owner this
// user cannot give a new file, the folder takes no new file or its sticky
// bit refuses the rename), the finished file is copied into the old one,
// which keeps everything but is rewritten in place at the end, under an
// exclusive flock(2) so that runs copying into one file at once end with
// one whole result. What is not a regular file (a FIFO, a device) is
// written directly.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&& other) noexcept;
  ~StagedOutput();

  // Starts the output `name`, empty. Fails, as opening `name` for writing
  // would, on a missing folder or an existing file that may not be
  // written; the StagedOutput is then empty and error() tells why.
  static StagedOutput Create(const std::string& name);

  explicit operator bool() const { return static_cast<bool>(output_); }
  // What the file is written through.
  BufferedOutput* get() const { return output_.get(); }

  // True once a write to the file failed: Commit will then fail.
  bool HadError() const { return output_ && !output_->Ok(); }

  // The system's error number for the last failure (creating the file,
  // writing it, putting it in place), 0 when none is known.
  int error() const {
    return error_ != 0 ? error_ : output_ ? output_->error() : 0;
  }

  // The system's temporary folder, when the output needed a file there and
  // none could be made (error() tells why); empty otherwise.
  const std::string& unusable_temp_folder() const {
    return unusable_temp_folder_;
  }

  // Whether Commit may rewrite an old file in place, which no signal
  // interrupts.
  bool MayCopyInto() const {
    return finish_ == Finish::kCopyInto || finish_ == Finish::kRename;
  }

  // Closes the file and puts it in place. Returns false when a write to it
  // or putting it in place failed; the old file is then as it was, unless
  // the failure came while it was being rewritten in place.
  bool Commit();

  // Closes and removes what was written; nothing appears under the name.
  void Discard();

 private:
  enum class Finish {
    kDirect,    // written where it goes; nothing left to do
    kLinkNew,   // given the free name target_
    kRename,    // renamed over the old file
    kCopyInto,  // copied into the old file, open in old_
  };

  static StagedOutput Fail(int error);
  static StagedOutput Direct(const std::string& name);
  static StagedOutput New(const std::string& name, const std::string& target);
  static StagedOutput ThroughDanglingLink(const std::string& name);
  static StagedOutput Replace(const std::string& name, UniqueFd old);
  bool Start();
  bool Place();
  bool RenameOnto(const std::string& path);
  bool SyncFolderOf(const std::string& path);
  bool CopyInto(int to);
  void Forget();

  std::string name_;    // as the user gave it
  std::string target_;  // where a new file goes: name_, or where its link leads
  Finish finish_ = Finish::kDirect;
  TempFile temp_;
  UniqueFd old_;  // the file being replaced, when there is one
  struct stat old_status_ {};
  std::unique_ptr<BufferedOutput> output_;
  int error_ = 0;
  std::string unusable_temp_folder_;
};
