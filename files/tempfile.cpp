#include "tempfile.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kAttempts = 100;

// Draws the letters of hidden names. A name only has to be unlikely to be
// taken, since every use of it fails rather than follow or replace what is
// there; so the clock and where the stack lies seed it, which costs no
// system call, where a source of real randomness cost as much as writing a
// small output file.
class NameLetters {
 public:
  NameLetters() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    state_ =
        static_cast<uint64_t>(now.count()) ^ reinterpret_cast<uintptr_t>(this);
  }

  std::string Next() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t kCount = sizeof kLetters - 1;
    uint64_t bits = Mix();
    std::string suffix(6, 'x');
    for (char& letter : suffix) {
      letter = kLetters[bits % kCount];
      bits /= kCount;
    }
    return suffix;
  }

 private:
  // SplitMix64: every draw differs from the one before.
  uint64_t Mix() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  uint64_t state_;
};

// A hidden name beside path; `full` keeps the output's own name in it,
// which a long name may not allow.
std::string HiddenName(const std::string& path, bool full,
                       NameLetters& letters) {
  const std::filesystem::path file(path);
  std::string hidden = ".";
  if (full) hidden += file.filename().string();
  hidden += kTempMark;
  hidden += letters.Next();
  return (std::filesystem::path(FolderOf(path)) / hidden).string();
}

// Runs attempt(candidate) on fresh hidden names until it succeeds or fails
// for another reason than a taken name; the name used, or empty.
template <typename Attempt>
std::string TryHiddenNames(const std::string& path, Attempt attempt,
                           int& error) {
  NameLetters letters;
  bool full = true;
  for (int i = 0; i < kAttempts; ++i) {
    const std::string candidate = HiddenName(path, full, letters);
    if (attempt(candidate)) return candidate;
    error = errno;
    if (error == ENAMETOOLONG && full) {
      full = false;
    } else if (error != EEXIST) {
      return {};
    }
  }
  return {};
}

// Errors by which a file system says it has no unnamed files.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file fd the name `path`, which must be free. Naming a
// file by its descriptor alone needs a capability that root has (without
// it the kernel answers ENOENT); through /proc any user may, at the cost of
// a longer lookup. The user the program started as says which to try
// first, without a system call. Returns 0 or errno.
int LinkUnnamed(int fd, const std::string& path) {
  const std::string from_proc = "/proc/self/fd/" + std::to_string(fd);
  const auto by_descriptor = [&] {
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
  };
  const auto through_proc = [&] {
    return linkat(AT_FDCWD, from_proc.c_str(), AT_FDCWD, path.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
  };
  const bool root = getauxval(AT_EUID) == 0;
  if (root ? by_descriptor() : through_proc()) return 0;
  if (errno == EEXIST || errno == ENAMETOOLONG) return errno;
  if (root ? through_proc() : by_descriptor()) return 0;
  return errno;
}

// Moves the named file `from` to `to`, which must be free. Returns 0 or
// errno.
int RenameNamed(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot refuse to replace still refuses to link
  // over a name.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::filesystem::path file(path);
  return file.has_parent_path() ? file.parent_path().string() : ".";
}

TempFile MakeTempBeside(const std::string& path, mode_t mode) {
  TempFile temp;
  temp.fd = UniqueFd(
      ::open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (temp.fd) return temp;
  temp.error = errno;
  if (!NoUnnamedFiles(temp.error)) return temp;
  temp.error = 0;
  temp.name = TryHiddenNames(
      path,
      [&](const std::string& candidate) {
        temp.fd = UniqueFd(::open(candidate.c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        return static_cast<bool>(temp.fd);
      },
      temp.error);
  if (temp.fd) temp.error = 0;
  return temp;
}

std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
}

TempFile MakeTempElsewhere() {
  const std::string folder = TempFolder();
  TempFile temp;
  temp.fd =
      UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (temp.fd) return temp;
  temp.error = errno;
  if (!NoUnnamedFiles(temp.error)) return temp;
  std::string name = (std::filesystem::path(folder) / "folioknit-XXXXXX");
  temp.fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  temp.error = temp.fd ? 0 : errno;
  // Open is enough: the name would only be left behind.
  if (temp.fd) unlink(name.c_str());
  return temp;
}

int LinkTempAsNew(TempFile& temp, const std::string& path) {
  const int error = temp.name.empty() ? LinkUnnamed(temp.fd.get(), path)
                                      : RenameNamed(temp.name, path);
  if (error == 0) temp.name.clear();
  return error;
}

bool NameTemp(TempFile& temp, const std::string& path) {
  temp.name = TryHiddenNames(
      path,
      [&](const std::string& candidate) {
        errno = LinkUnnamed(temp.fd.get(), candidate);
        return errno == 0;
      },
      temp.error);
  return !temp.name.empty();
}
