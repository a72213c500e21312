#include "fileattributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The names of from's extended attributes, each ending in a NUL; nothing
// when they cannot be listed.
bool ListAttributes(int from, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none to carry
    names.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
}

bool CopyAttribute(int from, int to, const char* name) {
  for (;;) {
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    std::vector<char> value(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(from, name, value.data(), value.size());
    if (got >= 0)
      return fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) ==
             0;
    if (errno != ERANGE) return false;
  }
}

bool CopyAttributes(int from, int to) {
  std::vector<char> names;
  if (!ListAttributes(from, names)) return false;
  bool all = true;
  bool has_access_acl = false;
  for (size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    if (name == kAccessAcl) has_access_acl = true;
    if (!CopyAttribute(from, to, name.data())) all = false;
  }
  // The new file may have an ACL from its folder's default one that the old
  // file did not have.
  if (!has_access_acl && fremovexattr(to, kAccessAcl) != 0 &&
      errno != ENODATA && errno != ENOTSUP)
    all = false;
  return all;
}

// Root gives the file the old owner and group; any user may try the old
// group, which works where they belong to it. The caller looks at the
// result in the file itself.
bool CarryOwner(const struct stat& from_status, int to) {
  if (geteuid() == 0 && fchown(to, from_status.st_uid, from_status.st_gid) == 0)
    return true;
  return fchown(to, static_cast<uid_t>(-1), from_status.st_gid) == 0;
}

}  // namespace

bool CarryAttributes(int from, const struct stat& from_status, int to) {
  CarryOwner(from_status, to);
  struct stat to_status {};
  if (fstat(to, &to_status) != 0) return false;
  const bool same_owner = to_status.st_uid == from_status.st_uid &&
                          to_status.st_gid == from_status.st_gid;
  mode_t mode = from_status.st_mode & 07777;
  if (!same_owner) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // The mode first: the old file's ACL, set after it, would otherwise have
  // its mask overwritten by the mode's group bits.
  const bool mode_set = fchmod(to, mode) == 0;
  const bool attributes_copied = CopyAttributes(from, to);
  return same_owner && mode_set && attributes_copied;
}
