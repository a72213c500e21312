// Output files that appear whole or not at all.
#pragma once

#include <string>

#include "tifffile.h"

// An output TIFF written under a temporary name in its own folder and moved
// onto its name only when it is finished, so that an interrupted run leaves
// the previous file of that name untouched and no half-written file behind.
// What is not a regular file (a FIFO, a device) is written directly.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&& other) noexcept;
  ~StagedOutput();

  // Starts the output `name` with a libtiff write mode ("w" or "w8").
  // Fails, as opening `name` for writing would, on a missing folder or an
  // existing file that may not be written; returns an empty StagedOutput.
  static StagedOutput Create(const std::string& name, const char* mode);

  explicit operator bool() const { return static_cast<bool>(file_); }
  TIFF* get() const { return file_.get(); }

  // True once libtiff has reported an error on the file or a write to it
  // failed: Commit will then fail.
  bool HadError() const { return file_.HadError(); }

  // Closes the file, which finishes its last page, and puts it in place.
  // Returns false when libtiff reported an error on it or the move failed;
  // the file is then removed.
  bool Commit();

  // Closes and removes what was written; nothing appears under the name.
  void Discard();

 private:
  static StagedOutput Direct(const std::string& name, const char* mode);

  std::string name_;       // where the finished file goes
  std::string temp_name_;  // empty when written directly
  TiffFile file_;
};
