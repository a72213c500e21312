#include "staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "fileattributes.h"
#include "filecopy.h"
#include "interrupt.h"

namespace {

bool IsLink(const std::string& name) {
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// True when a new file renamed onto name would be the old file in all but
// its content: the name leads to the file itself, not through a link, no
// other name leads to it, this user can give a new file its owner, and the
// folder will let the rename through.
bool RenameKeepsEverything(const std::string& name, const struct stat& old) {
  struct stat at_name {};
  if (lstat(name.c_str(), &at_name) != 0 || !S_ISREG(at_name.st_mode) ||
      at_name.st_dev != old.st_dev || at_name.st_ino != old.st_ino)
    return false;
  if (old.st_nlink != 1) return false;
  const uid_t user = geteuid();
  if (user == 0) return true;
  if (old.st_uid != user) return false;
  // In a sticky folder only the file's or the folder's owner may rename
  // over a file; the file is ours here, so the rename will pass.
  return true;
}

}  // namespace

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : name_(std::move(other.name_)),
      finish_(other.finish_),
      temp_(std::exchange(other.temp_, TempFile())),
      old_(std::move(other.old_)),
      old_status_(other.old_status_),
      file_(std::move(other.file_)),
      error_(other.error_) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    Discard();
    name_ = std::move(other.name_);
    finish_ = other.finish_;
    temp_ = std::exchange(other.temp_, TempFile());
    old_ = std::move(other.old_);
    old_status_ = other.old_status_;
    file_ = std::move(other.file_);
    error_ = other.error_;
  }
  return *this;
}

StagedOutput::~StagedOutput() { Discard(); }

StagedOutput StagedOutput::Fail(int error) {
  StagedOutput output;
  output.error_ = error;
  return output;
}

StagedOutput StagedOutput::Direct(const std::string& name, const char* mode) {
  StagedOutput output;
  output.name_ = name;
  errno = 0;
  output.file_ = TiffFile::Open(name, mode);
  if (!output.file_) output.error_ = errno;
  return output;
}

StagedOutput StagedOutput::Create(const std::string& name, const char* mode) {
  if (name.empty()) return Fail(ENOENT);
  StagedOutput output;
  output.name_ = name;
  // Opened through a link as any program would open it, so that the kernel
  // decides whether the link may be followed (fs.protected_symlinks), and
  // without truncating: the old file stays as it is until the end.
  output.old_ = UniqueFd(
      ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!output.old_) {
    const int error = errno;
    if (error == ENXIO) return Direct(name, mode);  // a FIFO nobody reads yet
    if (error != ENOENT) return Fail(error);
    if (IsLink(name)) {
      output.finish_ = Finish::kCreateTarget;
      output.temp_ = MakeTempElsewhere();
    } else {
      output.finish_ = Finish::kRename;
      output.temp_ = MakeTempBeside(name, 0666);
    }
  } else {
    if (fstat(output.old_.get(), &output.old_status_) != 0) return Fail(errno);
    if (!S_ISREG(output.old_status_.st_mode)) return Direct(name, mode);
    output.finish_ = Finish::kCopyInto;
    if (RenameKeepsEverything(name, output.old_status_)) {
      // Private until it carries the old file's mode and ACL.
      output.temp_ = MakeTempBeside(name, 0600);
      if (output.temp_.fd) output.finish_ = Finish::kRename;
    }
    // The folder takes no new file, or a rename would lose something.
    if (output.finish_ == Finish::kCopyInto) output.temp_ = MakeTempElsewhere();
  }
  if (!output.temp_.fd) return Fail(output.temp_.error);
  if (!output.Start(mode)) return Fail(output.error_);
  return output;
}

bool StagedOutput::Start(const char* mode) {
  if (!temp_.name.empty()) RemoveOnInterrupt(temp_.name.c_str());
  const int fd = fcntl(temp_.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  file_ = TiffFile::OpenOutput(fd, name_, mode);
  return static_cast<bool>(file_);
}

bool StagedOutput::Commit() {
  const bool whole = file_.Close();
  if (finish_ == Finish::kDirect || !temp_.fd) return whole;
  const bool placed = whole && Place();
  Forget();
  return placed;
}

bool StagedOutput::Place() {
  switch (finish_) {
    case Finish::kRename:
      if (old_ && !CarryAttributes(old_.get(), old_status_, temp_.fd.get()))
        return CopyInto(old_.get());
      if (Rename()) return true;
      // A folder can still refuse the rename (its sticky bit, a change
      // meanwhile); the old file is open and can take the content.
      return old_ ? CopyInto(old_.get()) : false;
    case Finish::kCopyInto:
      return CopyInto(old_.get());
    case Finish::kCreateTarget: {
      const UniqueFd target(::open(
          name_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
      if (!target) {
        error_ = errno;
        return false;
      }
      return CopyInto(target.get());
    }
    case Finish::kDirect:
      break;
  }
  return true;
}

bool StagedOutput::Rename() {
  if (temp_.name.empty()) {
    if (!NameTemp(temp_, name_)) {
      error_ = temp_.error;
      return false;
    }
    RemoveOnInterrupt(temp_.name.c_str());
  }
  if (std::rename(temp_.name.c_str(), name_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  temp_.name.clear();  // it is the output's name now
  RemoveOnInterrupt(nullptr);
  return true;
}

bool StagedOutput::CopyInto(int to) {
  error_ = CopyFileInto(temp_.fd.get(), to);
  return error_ == 0;
}

void StagedOutput::Forget() {
  if (!temp_.name.empty()) {
    unlink(temp_.name.c_str());
    RemoveOnInterrupt(nullptr);
  }
  temp_ = TempFile();
  old_.Reset();
}

void StagedOutput::Discard() {
  file_.Close();
  Forget();
}
