#pragma once
// The library's effective configuration: the embedded defaults, overridden by
// config/api.yaml when one is found beside or above the working directory or
// the executable (see common/config_file.h for which finds count). A file value
// only replaces a default of the same kind (an integer key keeps its default
// when the file gives a word or a value out of range), so a bad file entry
// never hides a good default.
//
// Keys that name programs to run or the helper's folders are taken only from
// the installation's own configuration: the one found from the executable's
// folder whose whole path is owned by the user or root and writable by nobody
// else (or the file named by MIRAXOVPN_INSTALL_CONFIG, for tests and
// development runs). A configuration that merely happens to lie above the
// working directory cannot choose what runs.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace miraxo::corelib {

using json = nlohmann::ordered_json;

struct EffectiveConfig {
  json values;                                       ///< every key, defaults filled in
  std::optional<std::filesystem::path> file;         ///< the file that was merged, if any
  std::optional<std::filesystem::path> installFile;  ///< where the program keys came from, if any
  std::string fileError;                             ///< why the file was ignored, if it was

  std::string text(const char* key) const;
  std::int64_t integer(const char* key, std::int64_t fallback) const;
  bool flag(const char* key) const;
};

/// The embedded defaults, parsed once.
const json& embeddedConfig();

/// The current configuration. Cached; the file is read again when its path or
/// modification time changes. Thread-safe.
EffectiveConfig currentConfig();

/// Searches <dir>/config/api.yaml from each start directory upward.
std::optional<std::filesystem::path> findConfigFile();
/// The installation's configuration, when there is a trustworthy one.
std::optional<std::filesystem::path> findInstallConfigFile();

/// Keys that name programs or the helper's folders.
bool isProgramKey(const std::string& key);

enum class KeySet { all, withoutProgramKeys, programKeysOnly };

/// Merges a YAML document (text) over `defaults` with the rules above, taking
/// only the keys of `keys`. Throws std::runtime_error when the root is not a
/// map or the YAML is invalid.
json mergeYamlOverDefaults(const json& defaults, const std::string& yamlText, KeySet keys = KeySet::all);

}  // namespace miraxo::corelib
