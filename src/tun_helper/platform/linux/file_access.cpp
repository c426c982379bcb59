#include "platform/linux/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace miraxo::tun {
namespace {

// The group of users without an account entry ("nogroup").
constexpr gid_t kNoGroup = 65534;

void accountGroups(uid_t uid, gid_t& primary, std::vector<gid_t>& groups) {
  primary = kNoGroup;
  groups.clear();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return;
  primary = entry.pw_gid;
  int count = 32;
  groups.resize(static_cast<size_t>(count));
  while (::getgrouplist(entry.pw_name, primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
}

// Linux's encoding of a POSIX ACL in the system.posix_acl_access attribute.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
                        kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xffffffffu;

void appendLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string aclEntry(std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
  std::string e;
  appendLe(e, tag, 2);
  appendLe(e, perm, 2);
  appendLe(e, id, 4);
  return e;
}

}  // namespace

std::string checkReadableBy(const std::string& path, uid_t uid) {
  gid_t primary;
  std::vector<gid_t> groups;
  accountGroups(uid, primary, groups);
  int err = 0;
  // A thread of its own: its file-system identity dies with it. The raw calls change only this
  // thread (glibc's wrappers would change every thread of the service), and leaving uid 0 drops
  // the capabilities that let root read anything.
  std::thread([&] {
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) {
      err = errno;
      return;
    }
    ::syscall(SYS_setfsgid, primary);
    ::syscall(SYS_setfsuid, uid);
    // Both calls report the identity in force when given an invalid id.
    if (static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) != uid ||
        static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) != primary) {
      err = EPERM;
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      err = errno;
      return;
    }
    ::close(fd);
  }).join();
  return err == 0 ? std::string() : errnoText(err);
}

std::string restrictToOwnerAndReader(int fd, bool folder, std::optional<uid_t> reader) {
  const mode_t ownerOnly = folder ? 0700 : 0600;
  if (::fchmod(fd, ownerOnly) != 0) return errnoText(errno);
  if (!reader) {
    if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
      return errnoText(errno);
    return {};
  }
  const std::uint16_t owner = folder ? 07 : 06;
  const std::uint16_t read = folder ? 05 : 04;
  std::string acl;
  appendLe(acl, kAclVersion, 4);
  acl += aclEntry(kAclUserObj, owner, kAclNoId);
  acl += aclEntry(kAclUser, read, *reader);
  acl += aclEntry(kAclGroupObj, 0, kAclNoId);
  acl += aclEntry(kAclMask, read, kAclNoId);
  acl += aclEntry(kAclOther, 0, kAclNoId);
  if (::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) return errnoText(errno);
  return {};
}

}  // namespace miraxo::tun
