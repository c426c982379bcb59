/*
 * Names the running program through the /proc/self/exe link and decides whether sign-in may start
 * it. It is accepted only as an absolute, executable regular file whose whole path passes the
 * ownership check.
 */
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "app/platform/executable_path.h"
#include "common/config_file.h"

namespace miraxo::platform {

namespace fs = std::filesystem;

fs::path executableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, not an error.
  return ec ? fs::path() : exe.parent_path();
}

std::optional<fs::path> installedExecutableAt(const fs::path& linkTarget) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = linkTarget.string();
  // Only a trailing marker is removed; the file checked is whatever now sits at that path.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  const fs::path program(text);
  std::error_code ec;
  if (!program.is_absolute() || !fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
    return std::nullopt;
  if (!hasSafeWholePath(program, PathTrust::currentUser())) return std::nullopt;
  return program;
}

std::optional<fs::path> installedExecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return installedExecutableAt(exe);
}

}  // namespace miraxo::platform
