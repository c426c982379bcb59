#include "common/config_file.h"

#include <algorithm>
#include <system_error>

namespace miraxo {

namespace fs = std::filesystem;

std::optional<fs::path> resolveConfigFile(const std::vector<fs::path>& startDirs) {
  std::vector<fs::path> seen;
  for (const auto& start : startDirs) {
    if (start.empty()) continue;
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec).lexically_normal();
    if (ec) continue;
    // "a/b/" normalises to "a/b/" with an empty file name; drop it so that
    // parent_path() walks up.
    if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
    if (std::find(seen.begin(), seen.end(), dir) != seen.end()) continue;
    seen.push_back(dir);

    for (;;) {
      const fs::path candidate = dir / "config" / "api.yaml";
      if (fs::is_regular_file(candidate, ec)) return candidate;
      const fs::path parent = dir.parent_path();
      if (parent == dir || parent.empty()) break;
      dir = parent;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> defaultConfigSearchStarts() {
  std::vector<fs::path> starts;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) starts.push_back(cwd.lexically_normal());

  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path exeDir = exe.parent_path().lexically_normal();
    if (std::find(starts.begin(), starts.end(), exeDir) == starts.end()) starts.push_back(exeDir);
  }
  return starts;
}

}  // namespace miraxo
