#pragma once
// Finding the configuration file config/api.yaml beside or above the app, and
// the ownership rule for every file or folder that is found by walking up from
// a start directory: such a place is only used when nobody but the user (or
// root) could have put it there.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace miraxo {

// Whose files are trusted and where the upward walk ends.
struct PathTrust {
  uid_t user = 0;
  // The walk from a start inside this folder stops here (the folder itself is
  // still searched); starts elsewhere walk up to the root.
  std::optional<std::filesystem::path> home;

  // The effective user and $HOME (else the password database's home).
  static PathTrust currentUser();
};

// True when `path` (following links) is owned by `trust.user` or root and is
// writable by neither group nor others.
bool isOwnedSafely(const std::filesystem::path& path, const PathTrust& trust);

// True when `path` and every folder above it up to the root are owned safely:
// the test for an installation file that may name programs to run.
bool hasSafeWholePath(const std::filesystem::path& path, const PathTrust& trust);

// Looks for `relative` (say "config/api.yaml" or "log") in `start` and then in
// each parent. A candidate of the wanted type counts only when it, each folder
// of `relative` and every folder from where it was found down to `start` are
// owned safely; an entry reached through a symbolic link must also have a safe
// whole path. Untrusted candidates are passed over. The walk stops at the
// home folder when `start` is inside it.
std::optional<std::filesystem::path> findTrustedUpward(const std::filesystem::path& start,
                                                       const std::filesystem::path& relative,
                                                       std::filesystem::file_type wanted,
                                                       const PathTrust& trust);

// From each start directory (each taken once, in order) tests
// <dir>/config/api.yaml, then the same in the parent, and so on up to the
// root (or the home folder, see above); the first trusted regular file wins.
std::optional<std::filesystem::path> resolveConfigFile(const std::vector<std::filesystem::path>& startDirs);
std::optional<std::filesystem::path> resolveConfigFile(const std::vector<std::filesystem::path>& startDirs,
                                                       const PathTrust& trust);

// The absolute working directory, then the directory of the running
// executable; duplicates removed, unavailable entries left out.
std::vector<std::filesystem::path> defaultConfigSearchStarts();

// The directory of the running executable, when it can be known.
std::optional<std::filesystem::path> executableDirectory();

}  // namespace miraxo
