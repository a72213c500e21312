#include "staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "fileattributes.h"
#include "filecopy.h"
#include "interrupt.h"

namespace {

// As many links in a row as the kernel follows before it gives up.
constexpr int kMostLinks = 40;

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

// Where a chain of symbolic links from `name` ends in a name no file has:
// the name a file written through `name` is to be made under. Empty, with
// error set, when the chain cannot be followed to such a name.
std::string MissingTarget(const std::string& name, int& error) {
  std::string at = name;
  for (int i = 0; i < kMostLinks; ++i) {
    char text[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), text, sizeof text);
    if (length < 0 || static_cast<size_t>(length) == sizeof text) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return {};
    }
    // A relative link is read from its own folder; an absolute one
    // replaces the path.
    const std::string target = (std::filesystem::path(FolderOf(at)) /
                                std::string(text, static_cast<size_t>(length)))
                                   .string();
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0) {
      if (errno == ENOENT) return target;
      error = errno;
      return {};
    }
    if (!S_ISLNK(status.st_mode)) {
      error = EEXIST;  // made meanwhile
      return {};
    }
    at = target;
  }
  error = ELOOP;
  return {};
}

}  // namespace

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      finish_(other.finish_),
      temp_(std::exchange(other.temp_, TempFile())),
      old_(std::move(other.old_)),
      old_status_(other.old_status_),
      output_(std::move(other.output_)),
      error_(other.error_),
      unusable_temp_folder_(std::move(other.unusable_temp_folder_)) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    Discard();
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    finish_ = other.finish_;
    temp_ = std::exchange(other.temp_, TempFile());
    old_ = std::move(other.old_);
    old_status_ = other.old_status_;
    output_ = std::move(other.output_);
    error_ = other.error_;
    unusable_temp_folder_ = std::move(other.unusable_temp_folder_);
  }
  return *this;
}

StagedOutput::~StagedOutput() { Discard(); }

StagedOutput StagedOutput::Fail(int error) {
  StagedOutput output;
  output.error_ = error;
  return output;
}

StagedOutput StagedOutput::Direct(const std::string& name) {
  StagedOutput output;
  output.name_ = name;
  const int fd =
      ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errno);
  output.output_ = std::make_unique<BufferedOutput>(fd);
  return output;
}

StagedOutput StagedOutput::Create(const std::string& name) {
  if (name.empty()) return Fail(ENOENT);
  // A free name, the usual case of a split into many files, costs this one
  // look.
  struct stat at_name {};
  if (lstat(name.c_str(), &at_name) != 0)
    return errno == ENOENT ? New(name, name) : Fail(errno);
  // Opened through a link as any program would open it, so that the kernel
  // decides whether the link may be followed (fs.protected_symlinks), and
  // without truncating: the old file stays as it is until the end.
  UniqueFd old(
      ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (old) return Replace(name, std::move(old));
  const int error = errno;
  if (error == ENXIO) return Direct(name);  // a FIFO nobody reads yet
  if (error == ENOENT && S_ISLNK(at_name.st_mode))
    return ThroughDanglingLink(name);
  return Fail(error);
}

StagedOutput StagedOutput::New(const std::string& name,
                               const std::string& target) {
  StagedOutput output;
  output.name_ = name;
  output.target_ = target;
  output.finish_ = Finish::kLinkNew;
  output.temp_ = MakeTempBeside(target, 0666);
  if (!output.temp_.fd) return Fail(output.temp_.error);
  if (!output.Start()) return Fail(output.error_);
  return output;
}

// The kernel let the link be followed: the file it leads to is made in its
// own folder, so that it appears whole or not at all.
StagedOutput StagedOutput::ThroughDanglingLink(const std::string& name) {
  int error = 0;
  const std::string target = MissingTarget(name, error);
  if (target.empty()) return Fail(error);
  return New(name, target);
}

StagedOutput StagedOutput::Replace(const std::string& name, UniqueFd old) {
  StagedOutput output;
  output.name_ = name;
  output.old_ = std::move(old);
  if (fstat(output.old_.get(), &output.old_status_) != 0) return Fail(errno);
  if (!S_ISREG(output.old_status_.st_mode)) return Direct(name);
  output.finish_ = Finish::kCopyInto;
  if (RenameKeepsEverything(name, output.old_status_)) {
    // Private until it carries the old file's mode and ACL.
    output.temp_ = MakeTempBeside(name, 0600);
    if (output.temp_.fd) output.finish_ = Finish::kRename;
  }
  // The folder takes no new file, or a rename would lose something.
  if (output.finish_ == Finish::kCopyInto) {
    output.temp_ = MakeTempElsewhere();
    if (!output.temp_.fd) {
      StagedOutput failed = Fail(output.temp_.error);
      failed.unusable_temp_folder_ = TempFolder();
      return failed;
    }
  }
  if (!output.temp_.fd) return Fail(output.temp_.error);
  if (!output.Start()) return Fail(output.error_);
  return output;
}

bool StagedOutput::Start() {
  if (!temp_.name.empty()) RemoveOnInterrupt(temp_.name.c_str());
  const int fd = fcntl(temp_.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  output_ = std::make_unique<BufferedOutput>(fd);
  return true;
}

bool StagedOutput::Commit() {
  if (!output_) return false;
  const bool whole = output_->Finish();
  if (finish_ == Finish::kDirect || !temp_.fd) return whole;
  const bool placed = whole && Place();
  Forget();
  return placed;
}

bool StagedOutput::Place() {
  switch (finish_) {
    case Finish::kLinkNew: {
      const bool named = !temp_.name.empty();
      error_ = LinkTempAsNew(temp_, target_);
      // A file that took the name meanwhile is replaced, as one that was
      // there from the start would have been.
      if (error_ == EEXIST) return RenameOnto(target_);
      if (error_ == 0 && named) RemoveOnInterrupt(nullptr);
      return error_ == 0;
    }
    case Finish::kRename:
      if (!CarryAttributes(old_.get(), old_status_, temp_.fd.get()))
        return CopyInto(old_.get());
      if (RenameOnto(name_)) return true;
      // A folder can still refuse the rename (its sticky bit, a change
      // meanwhile); the old file is open and can take the content.
      return CopyInto(old_.get());
    case Finish::kCopyInto:
      return CopyInto(old_.get());
    case Finish::kDirect:
      break;
  }
  return true;
}

// Replacing a file takes two steps, a name for the new file and the rename
// over the old one; only a kill between them leaves the hidden name. The
// new content is on the disk before the rename, and the rename after it: a
// file system may otherwise write the name before the data, and a power
// cut then leaves neither the old file nor the new.
bool StagedOutput::RenameOnto(const std::string& path) {
  if (fsync(temp_.fd.get()) != 0) {
    error_ = errno;
    return false;
  }
  if (temp_.name.empty()) {
    if (!NameTemp(temp_, path)) {
      error_ = temp_.error;
      return false;
    }
    RemoveOnInterrupt(temp_.name.c_str());
  }
  if (std::rename(temp_.name.c_str(), path.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  temp_.name.clear();  // it is the output's name now
  RemoveOnInterrupt(nullptr);
  return SyncFolderOf(path);
}

// The rename lasts once the folder that holds the name is on the disk.
bool StagedOutput::SyncFolderOf(const std::string& path) {
  const std::filesystem::path folder =
      std::filesystem::path(path).parent_path();
  const UniqueFd fd(open(folder.empty() ? "." : folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems cannot sync a folder; the file is in place all
  // the same.
  if (!fd || fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS)
    return true;
  error_ = errno;
  return false;
}

// Copied into the old file, the new content cannot wait for it to be
// whole on the disk as a rename does; it is there before the run says so.
bool StagedOutput::CopyInto(int to) {
  error_ = CopyFileInto(temp_.fd.get(), to);
  if (error_ == 0 && fdatasync(to) != 0) error_ = errno;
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
  output_.reset();
  Forget();
}
