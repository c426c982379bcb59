/*
 * Finds a file by walking from start folders up toward the root, or to the home folder, taking a
 * candidate only when every file and folder involved is owned by the user or root and not writable
 * by group or others. resolveConfigFile hands each distinct start to findTrustedUpward, which
 * tests each level through trustedCandidate; links met inside the relative part are judged by
 * hasSafeWholePath on their resolved target.
 */
#include "common/config_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace miraxo {

namespace fs = std::filesystem;

namespace {

// Absolute and normalised; "a/b/" loses its empty last element so that
// parent_path() walks up.
std::optional<fs::path> normalised(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec).lexically_normal();
  if (ec) return std::nullopt;
  // Example: /opt/app/ keeps its trailing separator after lexically_normal, has an empty filename
  // and becomes /opt/app.
  if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

bool safeStat(const struct stat& st, const PathTrust& trust) {
  // Only the group and other write bits matter, so an owner-writable entry passes, as do entries
  // owned by root.
  return (st.st_uid == trust.user || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Example: /home/u/app is inside /home/u/, whose empty last element is skipped; /home/user is not
// inside /home/u.
bool isInside(const fs::path& dir, const fs::path& folder) {
  auto d = dir.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++d) {
    if (f->empty()) continue;  // trailing separator
    if (d == dir.end() || *d != *f) return false;
  }
  return true;
}

// One element of the found path: a link is judged by where it leads.
bool trustedElement(const fs::path& path, const PathTrust& trust) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return hasSafeWholePath(path, trust);
  return safeStat(st, trust);
}

bool trustedCandidate(const fs::path& found, const fs::path& start, const fs::path& relative,
                      const PathTrust& trust) {
  // Example: found /home/u/app with relative config/api.yaml checks /home/u/app/config and then
  // the file itself.
  fs::path element = found;
  for (const auto& part : relative) {
    element /= part;
    if (!trustedElement(element, trust)) return false;
  }
  // The folders between the start and the place of the find: whoever may
  // write to one of them could have swapped what lies below.
  for (fs::path dir = start;; dir = dir.parent_path()) {
    struct stat st {};
    // A folder that stat cannot read is not judged; the walk covers start, found and every folder
    // between them.
    if (::stat(dir.c_str(), &st) == 0 && !safeStat(st, trust)) return false;
    if (dir == found || dir.parent_path() == dir) break;
  }
  return true;
}

}  // namespace

PathTrust PathTrust::currentUser() {
  PathTrust trust;
  trust.user = ::geteuid();
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    trust.home = fs::path(home);
  } else if (const passwd* pw = ::getpwuid(trust.user); pw && pw->pw_dir && *pw->pw_dir == '/') {
    trust.home = fs::path(pw->pw_dir);
  }
  if (trust.home) trust.home = normalised(*trust.home);
  return trust;
}

bool isOwnedSafely(const fs::path& path, const PathTrust& trust) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && safeStat(st, trust);
}

bool hasSafeWholePath(const fs::path& path, const PathTrust& trust) {
  std::error_code ec;
  // canonical resolves every link, so the owners checked are those of the final target and its
  // real ancestors; a missing path fails.
  fs::path current = fs::canonical(path, ec);
  if (ec) return false;
  for (;;) {
    if (!isOwnedSafely(current, trust)) return false;
    const fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) return true;
    current = parent;
  }
}

std::optional<fs::path> findTrustedUpward(const fs::path& start, const fs::path& relative,
                                          fs::file_type wanted, const PathTrust& trust) {
  const auto first = normalised(start);
  if (!first) return std::nullopt;
  std::optional<fs::path> stopAt;
  // A start outside home leaves stopAt empty, so the walk runs to the root.
  if (trust.home && isInside(*first, *trust.home)) stopAt = trust.home;

  for (fs::path dir = *first;;) {
    const fs::path candidate = dir / relative;
    std::error_code ec;
    // status follows links, so a link to a regular file matches the wanted type; a missing
    // candidate reports not_found and is passed over.
    if (fs::status(candidate, ec).type() == wanted && trustedCandidate(dir, *first, relative, trust))
      return candidate;
    if (stopAt && dir == *stopAt) break;
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return std::nullopt;
}

std::optional<fs::path> resolveConfigFile(const std::vector<fs::path>& startDirs, const PathTrust& trust) {
  std::vector<fs::path> seen;
  for (const auto& start : startDirs) {
    if (start.empty()) continue;
    const auto dir = normalised(start);
    // Starts are compared after normalising, so . and the absolute working folder count once.
    if (!dir || std::find(seen.begin(), seen.end(), *dir) != seen.end()) continue;
    seen.push_back(*dir);
    if (auto found = findTrustedUpward(*dir, fs::path("config") / "api.yaml", fs::file_type::regular, trust))
      return found;
  }
  return std::nullopt;
}

std::optional<fs::path> resolveConfigFile(const std::vector<fs::path>& startDirs) {
  return resolveConfigFile(startDirs, PathTrust::currentUser());
}

std::optional<fs::path> executableDirectory() {
  std::error_code ec;
  // /proc/self/exe exists on Linux; where it cannot be read the result is empty.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path().lexically_normal();
}

std::vector<fs::path> defaultConfigSearchStarts() {
  std::vector<fs::path> starts;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // The working folder comes first, so a config found from it wins over one found from the
  // executable.
  if (!ec) starts.push_back(cwd.lexically_normal());

  if (const auto exeDir = executableDirectory();
      exeDir && std::find(starts.begin(), starts.end(), *exeDir) == starts.end())
    starts.push_back(*exeDir);
  return starts;
}

}  // namespace miraxo
