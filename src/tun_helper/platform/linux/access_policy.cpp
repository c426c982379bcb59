/*
 * Decides what a caller of the root-run service may do and opens the files it writes.
 * loadHelperConfig reads the install-time JSON (desktop uid and core folders) only from a regular
 * file owned by root or the service's uid and not writable by group or others; AccessPolicy holds
 * that config with the helper's resolved folder and the log folder. prepareLogDir must run first:
 * it resolves the log folder and sets the flag that checkLogPath and openLog require.
 * checkExecutable, checkConfigPath and openLog each check one request field and return a reply
 * code on refusal.
 */
#include "platform/linux/access_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "constants.h"
#include "logger.h"
#include "platform/linux/file_access.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

namespace fs = std::filesystem;

// Only the group and other write bits; the owner's bit is not looked at, since the owner is
// checked on its own.
bool othersCanWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Empty when the path cannot be resolved; callers treat empty as a refusal, or for the helper
// folder as listing nothing.
std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// Purely textual: "/opt/x" gives "/opt", "/x" gives "/", and a name without any slash gives "".
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Splits a lexically normal relative path into its parts.
std::vector<std::string> parts(const fs::path& rel) {
  std::vector<std::string> out;
  for (const auto& p : rel) out.push_back(p.string());
  return out;
}

}  // namespace

// Negative connections are in-process requests and take the service's own effective uid; real
// sockets ask the kernel for the peer's uid.
std::optional<CallerIdentity> callerOf(Connection connection) {
  return connection >= 0 ? peerUid(static_cast<int>(connection)) : std::optional<uid_t>(::geteuid());
}

std::string describeCaller(const std::optional<CallerIdentity>& caller) {
  return "uid=" + std::to_string(caller ? static_cast<long>(*caller) : -1L);
}

std::string defaultHelperConfigPath() {
  return kDefaultHelperConfigPath;
}

std::string defaultCoreLogDir() {
  return kDefaultCoreLogDir;
}

bool trustedOwner(uid_t uid) {
  return uid == 0 || uid == ::geteuid();
}

HelperConfig loadHelperConfig(const std::string& path, std::string& problem) {
  HelperConfig config;
  // O_NOFOLLOW refuses a symlink as the last component, and the checks below run on the opened
  // descriptor with fstat, so the file inspected is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem = errnoText(errno);
    return config;
  }
  struct stat st {};
  // Every failure returns a default config (no desktop uid, no core folders) with problem set,
  // never a partial one.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwner(st.st_uid) || othersCanWrite(st)) {
    ::close(fd);
    problem = "not a regular file owned by root and writable only by it";
    return config;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  try {
    const auto doc = nlohmann::json::parse(text);
    // Fields of the wrong type are ignored rather than rejected: a negative or string desktop_uid
    // leaves it unset and non-string core_dirs entries are skipped, while invalid JSON throws and
    // discards everything.
    if (auto it = doc.find("desktop_uid"); it != doc.end() && it->is_number_unsigned()) {
      config.desktopUid = it->get<uid_t>();
    }
    if (auto it = doc.find("core_dirs"); it != doc.end() && it->is_array()) {
      for (const auto& d : *it) {
        if (d.is_string()) config.coreDirs.push_back(d.get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    problem = e.what();
    return HelperConfig{};
  }
  return config;
}

std::string saveHelperConfig(const std::string& path, const HelperConfig& config) {
  // ordered_json keeps desktop_uid before core_dirs in the written file; desktop_uid is left out
  // when unset.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (config.desktopUid) doc["desktop_uid"] = *config.desktopUid;
  doc["core_dirs"] = config.coreDirs;
  std::error_code ec;
  fs::create_directories(parentOf(path), ec);
  if (ec) return ec.message();
  // Written to a sibling ".tmp" file and renamed over the target, so readers see either the old or
  // the new content; on any failure the temporary file is unlinked.
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errnoText(errno);
  const std::string text = doc.dump(2) + "\n";
  const bool ok =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fchmod(fd, 0644) == 0;
  // errno is saved before close, which may change it; when the write succeeded but rename failed,
  // the rename's errno is reported instead.
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string e = errnoText(ok ? errno : err);
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

// helperDir is resolved once here (empty if it cannot be); logDir stays as given until
// prepareLogDir replaces it with its resolved form.
AccessPolicy::AccessPolicy(HelperConfig config, std::string helperDir, std::string logDir)
    : _config(std::move(config)), _helperDir(realPath(helperDir)), _logDir(std::move(logDir)) {}

std::string AccessPolicy::prepareLogDir() {
  // Cleared first so that a failed preparation leaves checkLogPath refusing every path.
  _logDirOk = false;
  std::error_code ec;
  fs::create_directories(_logDir, ec);
  if (ec) return ec.message();
  const int fd = ::open(_logDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  struct stat st {};
  // The log folder must be owned by root or the service's uid; its mode is then reset below
  // whatever it was before.
  if (::fstat(fd, &st) != 0 || !trustedOwner(st.st_uid)) {
    ::close(fd);
    return "not a folder owned by root";
  }
  // The core's output shows which hosts the user visits: no one but root and the desktop user
  // may read it (folders made by earlier versions were open to everyone).
  const std::string shared = restrictToOwnerAndReader(fd, true, _config.desktopUid);
  ::close(fd);
  // Failing to grant the desktop user read access is logged but does not fail preparation.
  if (!shared.empty()) {
    logf("service: core log folder %s: desktop user cannot be given read access: %s", _logDir.c_str(),
         shared.c_str());
  }
  // The folder chain is checked on the resolved path, so a symlinked log folder is judged by where
  // it really is; _logDir then holds that path for the lexical checks in checkLogPath.
  const std::string resolved = realPath(_logDir);
  if (resolved.empty() || !trustedDirectory(resolved)) return "folder chain not owned by root";
  _logDir = resolved;
  _logDirOk = true;
  return {};
}

void AccessPolicy::shareWithDesktopUser(int fd, bool folder, const std::string& name) const {
  if (auto e = restrictToOwnerAndReader(fd, folder, _config.desktopUid); !e.empty()) {
    logf("startCore: %s stays readable by root only: %s", name.c_str(), e.c_str());
  }
}

// No uid means refusal; root, the service's own uid and the configured desktop uid are allowed,
// and with no desktop uid configured only the first two.
bool AccessPolicy::callerAllowed(std::optional<uid_t> uid) const {
  if (!uid) return false;
  return trustedOwner(*uid) || (_config.desktopUid && *_config.desktopUid == *uid);
}

// A folder whose content only trusted owners can change: it and every folder above it are owned
// by root (or us) and not writable by others, sticky folders such as /tmp excepted.
bool AccessPolicy::trustedDirectory(const std::string& dir) const {
  // Walks up textually from dir to "/", using lstat so a symlinked component fails the S_ISDIR
  // test. Only dir itself must not be writable by others; an ancestor writable by others passes
  // only when sticky. Example: for /tmp/x, a sticky 1777 /tmp passes, while /tmp/x itself at 0777
  // fails on the first step.
  std::string current = dir;
  for (bool first = true;; first = false) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trustedOwner(st.st_uid)) return false;
    if (othersCanWrite(st) && (first || (st.st_mode & S_ISVTX) == 0)) return false;
    if (current == "/") return true;
    current = parentOf(current);
  }
}

std::string AccessPolicy::checkExecutable(const std::string& path, std::string& resolved) const {
  static const std::string kRefused = "executable_not_allowed";
  // Every check runs on the resolved path, so a link to an allowed file is judged by its target
  // and the returned path is the one that was checked.
  resolved = realPath(path);
  if (resolved.empty()) return kRefused;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0 ||
      !trustedOwner(st.st_uid) || othersCanWrite(st)) {
    return kRefused;
  }
  // The service's own executable is refused as a core.
  std::string self;
  std::string ignored;
  self = selfExecutablePath(ignored);
  if (resolved == self) return kRefused;
  const std::string dir = parentOf(resolved);
  // The executable's folder must equal the resolved helper folder or one resolved core_dirs entry
  // exactly; a file in a subfolder of a listed folder is refused.
  bool listed = !_helperDir.empty() && dir == _helperDir;
  for (const auto& d : _config.coreDirs) {
    if (!listed && !d.empty() && realPath(d) == dir) listed = true;
  }
  if (!listed || !trustedDirectory(dir)) return kRefused;
  return {};
}

std::string AccessPolicy::checkConfigPath(const std::string& path, uid_t caller) const {
  static const std::string kRefused = "config_path_not_allowed";
  // The core runs as root: it may read only what the caller itself could read.
  if (!trustedOwner(caller)) {
    // For any other caller only absolute paths are accepted, and readability is decided by
    // checkReadableBy acting as that uid.
    if (path.empty() || path[0] != '/') return kRefused;
    if (auto e = checkReadableBy(path, caller); !e.empty()) {
      logf("startCore: config path %s not readable by uid=%ld: %s", path.c_str(), static_cast<long>(caller),
           e.c_str());
      return kRefused;
    }
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO; fstat on the same descriptor then requires a
  // regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kRefused;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : kRefused;
}

std::string AccessPolicy::checkLogPath(const std::string& path) const {
  static const std::string kRefused = "log_path_not_allowed";
  // Requires a successful prepareLogDir. Example with log folder /var/log/x:
  // "/var/log/x/a/../b.log" normalises to "b.log" under it and is accepted; "/var/log/x/../y"
  // gives "../y" and "/var/log/x/" has no filename, so both are refused.
  if (!_logDirOk || path.empty() || path[0] != '/') return kRefused;
  const fs::path normal = fs::path(path).lexically_normal();
  const fs::path rel = normal.lexically_relative(_logDir);
  if (rel.empty() || rel == "." || *rel.begin() == ".." || !normal.has_filename()) return kRefused;
  return {};
}

OutputFile AccessPolicy::openLog(const std::string& path, std::string& error) const {
  if (error = checkLogPath(path); !error.empty()) return {};
  // Components below the log folder; all but the last are folders walked one at a time with openat
  // on the previous descriptor, so no component is looked up again by full path.
  const auto rel = parts(fs::path(path).lexically_normal().lexically_relative(_logDir));
  // O_PATH opens the folder only as the anchor for the *at calls below.
  int dirFd = ::open(_logDir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = "mkdir_log:" + errnoText(errno);
    return {};
  }
  for (size_t i = 0; i + 1 < rel.size(); ++i) {
    // New folders are created 0700; EEXIST lets an existing folder be reused, and the O_NOFOLLOW
    // openat after it turns a symlink in that place into ELOOP and a refusal rather than a mkdir
    // error.
    const bool created = ::mkdirat(dirFd, rel[i].c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
      error = "mkdir_log:" + errnoText(errno);
      ::close(dirFd);
      return {};
    }
    const int next = ::openat(dirFd, rel[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(dirFd);
    if (next < 0) {
      error = err == ELOOP ? "log_path_not_allowed" : "mkdir_log:" + errnoText(err);
      return {};
    }
    // Only folders created by this call get the desktop user's read ACL; existing ones keep their
    // permissions.
    if (created) shareWithDesktopUser(next, true, rel[i]);
    dirFd = next;
  }
  // Only a regular file may receive the output; a device or pipe planted here is refused.
  struct stat existing {};
  if (::fstatat(dirFd, rel.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(existing.st_mode)) {
    ::close(dirFd);
    error = "log_path_not_allowed";
    return {};
  }
  // O_NONBLOCK keeps the open from blocking if the name became a FIFO after the fstatat check; the
  // fstat below then refuses anything not regular.
  const int fd = ::openat(dirFd, rel.back().c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int err = errno;
  ::close(dirFd);
  if (fd < 0) {
    error = err == ELOOP ? "log_path_not_allowed" : "open_log:" + errnoText(err);
    return {};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "log_path_not_allowed";
    return {};
  }
  // Also for a file left by an earlier version, which was readable by everyone.
  shareWithDesktopUser(fd, false, rel.back());
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return OutputFile(fd);
}

}  // namespace miraxo::tun
