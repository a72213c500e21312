#include "tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

constexpr int kAttempts = 100;

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(6, 'x');
  for (char& letter : suffix) letter = kLetters[pick(source)];
  return suffix;
}

// A hidden name beside path that has not been taken yet when drawn; `full`
// keeps the output's own name in it, which a long name may not allow.
std::string HiddenName(const std::string& path, bool full) {
  const std::filesystem::path file(path);
  std::string hidden = ".";
  if (full) hidden += file.filename().string();
  hidden += kTempMark;
  hidden += RandomSuffix();
  return (std::filesystem::path(FolderOf(path)) / hidden).string();
}

// Runs attempt(candidate) on fresh hidden names until it succeeds or fails
// for another reason than a taken name; the name used, or empty.
template <typename Attempt>
std::string TryHiddenNames(const std::string& path, Attempt attempt,
                           int& error) {
  bool full = true;
  for (int i = 0; i < kAttempts; ++i) {
    const std::string candidate = HiddenName(path, full);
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

TempFile MakeTempElsewhere() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  TempFile temp;
  temp.fd = UniqueFd(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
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

bool NameTemp(TempFile& temp, const std::string& path) {
  const std::string from_proc =
      "/proc/self/fd/" + std::to_string(temp.fd.get());
  temp.name = TryHiddenNames(
      path,
      [&](const std::string& candidate) {
        // Naming a file by its descriptor needs a capability that only
        // root has; through /proc any user may.
        if (linkat(temp.fd.get(), "", AT_FDCWD, candidate.c_str(),
                   AT_EMPTY_PATH) == 0)
          return true;
        if (errno == EEXIST || errno == ENAMETOOLONG) return false;
        return linkat(AT_FDCWD, from_proc.c_str(), AT_FDCWD, candidate.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
      },
      temp.error);
  return !temp.name.empty();
}
