/*
 * Locates, vets and empties the runtime log folder. The lookup and the trust check both rest on
 * findTrustedUpward with the current user's PathTrust. Clearing opens the folder once without
 * following links, then does every later check, listing and deletion relative to that open
 * descriptor.
 */
#include "app/logging/runtime_log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config_file.h"

namespace miraxo {

namespace fs = std::filesystem;

fs::path findRuntimeLogDirectory(const fs::path& start) {
  if (auto found = findTrustedUpward(start, fs::path(kRuntimeLogDirName), fs::file_type::directory,
                                     PathTrust::currentUser()))
    return *found;
  return start / kRuntimeLogDirName;
}

bool isTrustedLogDirectory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const fs::path parent = dir.parent_path();
  // The upward search from the parent must land on dir itself, so a folder counts only when the
  // search that finds log folders would pick it.
  return findTrustedUpward(parent, dir.filename(), fs::file_type::directory, PathTrust::currentUser()) == dir;
}

std::size_t clearLogFolder(const fs::path& dir) noexcept {
  try {
    const PathTrust trust = PathTrust::currentUser();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // Checked on the opened folder, so a swap after the check changes nothing.
    if (::fstat(fd, &st) != 0 || (st.st_uid != trust.user && st.st_uid != 0) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !isOwnedSafely(dir.parent_path(), trust)) {
      ::close(fd);
      return 0;
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      ::close(fd);
      return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
      struct stat entrySt {};
      // The listing includes . and ..; those and anything not a plain file, links included, fail
      // the regular-file test and are skipped.
      if (::fstatat(fd, entry->d_name, &entrySt, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entrySt.st_mode))
        continue;
      if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
  } catch (...) {
    return 0;
  }
}

}  // namespace miraxo
