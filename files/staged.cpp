#include "staged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "interrupt.h"

namespace {

// Writing through a symbolic link must change the file it leads to, as
// opening the link for writing would, not replace the link.
std::string FinalTarget(const std::string& name) {
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) != nullptr ? std::string(resolved)
                                                     : name;
}

bool IsLink(const std::string& name) {
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Creates the temporary file beside target: a hidden name made from the
// target's, or a short one when that would be too long for the folder.
int MakeTemporary(const std::string& target, std::string& temp) {
  const std::filesystem::path path(target);
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : ".";
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  temp = (folder / hidden).string();
  const int fd = mkstemp(temp.data());
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  temp = (folder / ".folioknit.XXXXXX").string();
  return mkstemp(temp.data());
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      file_(std::move(other.file_)) {
  other.temp_name_.clear();
}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    Discard();
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    file_ = std::move(other.file_);
    other.temp_name_.clear();
  }
  return *this;
}

StagedOutput::~StagedOutput() { Discard(); }

StagedOutput StagedOutput::Direct(const std::string& name, const char* mode) {
  StagedOutput output;
  output.name_ = name;
  output.file_ = TiffFile::Open(name, mode);
  return output;
}

StagedOutput StagedOutput::Create(const std::string& name, const char* mode) {
  if (name.empty()) return StagedOutput();
  struct stat status {};
  const bool exists = stat(name.c_str(), &status) == 0;
  // A FIFO or a device is written as it is; so is the missing file that a
  // dangling symbolic link leads to, which opening the link creates.
  if ((exists && !S_ISREG(status.st_mode)) || (!exists && IsLink(name)))
    return Direct(name, mode);
  if (exists && access(name.c_str(), W_OK) != 0) return StagedOutput();
  const std::string target = exists ? FinalTarget(name) : name;
  std::string temp;
  const int fd = MakeTemporary(target, temp);
  if (fd < 0) {
    // A folder we may not add to can still hold a file we may rewrite.
    return exists ? Direct(name, mode) : StagedOutput();
  }
  fchmod(fd, exists ? (status.st_mode & 07777) : NewFileMode());
  RemoveOnInterrupt(temp.c_str());
  StagedOutput output;
  output.name_ = target;
  output.temp_name_ = temp;
  output.file_ = TiffFile::OpenOutput(fd, name, mode);
  // On failure the destructor of `output` removes the file.
  if (!output.file_) return StagedOutput();
  return output;
}

bool StagedOutput::Commit() {
  bool whole = file_.Close();
  if (temp_name_.empty()) return whole;
  if (whole && std::rename(temp_name_.c_str(), name_.c_str()) != 0)
    whole = false;
  if (!whole) unlink(temp_name_.c_str());
  temp_name_.clear();
  RemoveOnInterrupt(nullptr);
  return whole;
}

void StagedOutput::Discard() {
  file_.Close();
  if (temp_name_.empty()) return;
  unlink(temp_name_.c_str());
  temp_name_.clear();
  RemoveOnInterrupt(nullptr);
}
