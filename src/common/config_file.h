#pragma once
// Finding the configuration file config/api.yaml beside or above the app.

#include <filesystem>
#include <optional>
#include <vector>

namespace miraxo {

// From each start directory (each taken once, in order) tests
// <dir>/config/api.yaml, then the same in the parent, and so on up to the
// root; the first regular file that exists wins.
std::optional<std::filesystem::path> resolveConfigFile(const std::vector<std::filesystem::path>& startDirs);

// The absolute working directory, then the directory of the running
// executable; duplicates removed, unavailable entries left out.
std::vector<std::filesystem::path> defaultConfigSearchStarts();

}  // namespace miraxo
