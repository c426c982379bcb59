/*
 * Builds the library's effective configuration by parsing the embedded JSON defaults and layering
 * YAML files over them. Each file value passes through yamlToJson and coerce, so it replaces a
 * default only when it fits that default's kind, and keys without a default are added as given.
 * currentConfig looks up the general and installation files on every call and compares their paths
 * and modification times with cached stamps. It rebuilds under a mutex only when a stamp changed.
 * Program keys come only from the installation file, which may also be the general file.
 */
#include "config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/config_file.h"
#include "embedded_config.h"
#include "paths.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;

namespace {

// Skips one leading + that from_chars would reject, then refuses empty text, trailing characters
// and overflow: "+42" gives 42, while "42x" and "+" give nullopt.
std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

// All-blank text returns empty before the substring arithmetic runs.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A YAML value as JSON. Plain scalars become booleans, integers or numbers
// when they read as one; quoted scalars stay texts.
json yamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) out.push_back(yamlToJson(item));
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& item : node) out[item.first.as<std::string>()] = yamlToJson(item.second);
      return out;
    }
    case YAML::NodeType::Scalar:
      break;
  }
  const std::string& text = node.Scalar();
  // yaml-cpp gives quoted scalars the non-specific "!" tag, so "true" or "5" written in quotes
  // stays text.
  if (node.Tag() == "!") return text;
  // Only these three spellings count as booleans; yes, on and the like stay text.
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (auto value = parseInteger(text)) return *value;
  return text;
}

// Integer keys that may be 0; every other integer key must be above 0.
bool zeroAllowed(const std::string& key) {
  return key == "mihomo_url_test_tolerance" || key == "connect_node_timeout_retry_count" ||
         key == "guardian_max_retries";
}

// The file's value in the kind of the default, or nullopt when it does not fit.
std::optional<json> coerce(const std::string& key, const json& fallback, const json& value) {
  if (value.is_null()) return std::nullopt;
  if (fallback.is_boolean()) {
    if (value.is_boolean()) return value;
    // Non-text values are dumped first, so an integer 1 becomes "1" and reads as true; the
    // comparison ignores case and surrounding blanks.
    std::string text = value.is_string() ? trim(value.get<std::string>()) : value.dump();
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
  }
  if (fallback.is_number_integer()) {
    std::optional<std::int64_t> parsed;
    if (value.is_number_integer())
      parsed = value.get<std::int64_t>();
    else if (value.is_string())
      parsed = parseInteger(trim(value.get<std::string>()));
    if (!parsed) return std::nullopt;
    // A value below the key's minimum is refused and the default stays: 0 is kept for
    // guardian_max_retries but falls back for any integer key not listed in zeroAllowed.
    const std::int64_t minimum = zeroAllowed(key) ? 0 : 1;
    if (*parsed < minimum) return std::nullopt;
    return *parsed;
  }
  if (fallback.is_string()) {
    if (value.is_string()) return trim(value.get<std::string>());
    // Numbers and booleans become their JSON spelling, so 8080 becomes "8080"; maps and sequences
    // are refused.
    if (value.is_primitive()) return value.dump();
    return std::nullopt;
  }
  if (fallback.is_array()) return value.is_array() ? std::optional<json>(value) : std::nullopt;
  // Defaults of any other kind, such as objects or fractional numbers, take the file's value
  // unchecked.
  return value;
}

}  // namespace

std::string EffectiveConfig::text(const char* key) const {
  const auto it = values.find(key);
  if (it == values.end() || it->is_null()) return {};
  // A missing or null key reads as empty text; other non-text values come back as their JSON
  // spelling.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::int64_t EffectiveConfig::integer(const char* key, std::int64_t fallback) const {
  const auto it = values.find(key);
  if (it == values.end()) return fallback;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Text is parsed after trimming; unreadable text and any other kind give the fallback.
  if (it->is_string()) return parseInteger(trim(it->get<std::string>())).value_or(fallback);
  return fallback;
}

bool EffectiveConfig::flag(const char* key) const {
  const auto it = values.find(key);
  // Only a real boolean true counts, so the text "true" under a key with no boolean default reads
  // as false.
  return it != values.end() && it->is_boolean() && it->get<bool>();
}

const json& embeddedConfig() {
  // A function-local static, parsed on the first call and then shared read-only.
  static const json defaults = json::parse(kEmbeddedConfigJson);
  return defaults;
}

std::optional<fs::path> findConfigFile() {
  // The same search as the app's, so both read the same file.
  return miraxo::resolveConfigFile(miraxo::defaultConfigSearchStarts());
}

std::optional<fs::path> findInstallConfigFile() {
  const miraxo::PathTrust trust = miraxo::PathTrust::currentUser();
  // A relative or empty value is ignored and the executable-folder search below runs instead.
  if (const char* named = std::getenv("MIRAXOVPN_INSTALL_CONFIG"); named && *named == '/') {
    // Named by whoever started us; still not a file others could rewrite.
    const fs::path file(named);
    std::error_code ec;
    // The file, its folder and that folder's parent must all pass the ownership check; if any of
    // them fails, no installation file is used and the executable's folder is not searched.
    if (fs::is_regular_file(file, ec) && miraxo::isOwnedSafely(file, trust) &&
        miraxo::isOwnedSafely(file.parent_path(), trust) &&
        miraxo::isOwnedSafely(file.parent_path().parent_path(), trust))
      return file;
    return std::nullopt;
  }
  const auto exeDir = miraxo::executableDirectory();
  if (!exeDir) return std::nullopt;
  auto file = miraxo::resolveConfigFile({*exeDir}, trust);
  // A find whose full path fails the whole-path check is dropped entirely.
  if (file && !miraxo::hasSafeWholePath(*file, trust)) return std::nullopt;
  return file;
}

bool isProgramKey(const std::string& key) {
  return key == "core_executable" || key == "tun_helper_executable" || key == "elevation_program" ||
         key == "tun_core_log_dir";
}

json mergeYamlOverDefaults(const json& defaults, const std::string& yamlText, KeySet keys) {
  YAML::Node root;
  try {
    root = YAML::Load(yamlText);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(std::string("config/api.yaml: ") + e.what());
  }
  // An empty document leaves the defaults unchanged.
  if (root.IsNull()) return defaults;
  if (!root.IsMap()) throw std::runtime_error("config/api.yaml: the root must be a map");
  json merged = defaults;
  for (const auto& item : root) {
    const std::string key = item.first.as<std::string>();
    // Keys are filtered before their values are converted, so a program key in a general file is
    // skipped even when its value is malformed.
    if ((keys == KeySet::withoutProgramKeys && isProgramKey(key)) ||
        (keys == KeySet::programKeysOnly && !isProgramKey(key)))
      continue;
    const json value = yamlToJson(item.second);
    const auto it = merged.find(key);
    if (it == merged.end()) {
      // A key with no default is added as the file gives it, unless it is null.
      if (!value.is_null()) merged[key] = value;
      continue;
    }
    // A value that does not fit the default's kind is dropped silently, keeping the default.
    if (auto fitted = coerce(key, *it, value)) *it = *fitted;
  }
  return merged;
}

namespace {

struct FileStamp {
  std::optional<fs::path> path;
  std::optional<fs::file_time_type> time;
  // Path and time are compared together, so a file that appears, disappears, moves or is rewritten
  // forces a reload.
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(std::optional<fs::path> path) {
  FileStamp stamp{std::move(path), std::nullopt};
  if (stamp.path) {
    std::error_code ec;
    const auto time = fs::last_write_time(*stamp.path, ec);
    // A failed stat leaves the time empty, which compares unequal to a stamp that had a time.
    if (!ec) stamp.time = time;
  }
  return stamp;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

EffectiveConfig currentConfig() {
  static std::mutex mutex;
  static EffectiveConfig cached;
  static FileStamp cachedFile;
  static FileStamp cachedInstall;
  static bool loaded = false;

  // Stamps are taken before the lock, so the filesystem searches do not serialise callers.
  const FileStamp file = stampOf(findConfigFile());
  const FileStamp install = stampOf(findInstallConfigFile());

  std::lock_guard lock(mutex);
  // A copy is returned, so each caller keeps a consistent snapshot while another thread rebuilds.
  if (loaded && cachedFile == file && cachedInstall == install) return cached;

  EffectiveConfig next;
  next.values = embeddedConfig();
  if (file.path) {
    try {
      // The installation's own file may name programs; any other may not.
      const KeySet keys = file.path == install.path ? KeySet::all : KeySet::withoutProgramKeys;
      next.values = mergeYamlOverDefaults(next.values, readText(*file.path), keys);
      next.file = file.path;
    } catch (const std::exception& e) {
      // A broken general file is recorded in fileError and the defaults stay, while the
      // installation file below is still merged.
      next.fileError = e.what();
    }
  }
  // A separate installation file contributes only the program keys, layered over the result of the
  // general file.
  if (install.path && install.path != file.path) {
    try {
      next.values = mergeYamlOverDefaults(next.values, readText(*install.path), KeySet::programKeysOnly);
      next.installFile = install.path;
    } catch (const std::exception&) {
      // A broken installation file names no programs: the defaults stay.
    }
  } else if (install.path && next.file) {
    // The general file was also the installation file and merged without error, so it is recorded
    // as the source of the program keys.
    next.installFile = install.path;
  }
  // Cache and stamps are updated even after a parse failure, so a broken file is not read again
  // until it changes.
  cached = next;
  cachedFile = file;
  cachedInstall = install;
  loaded = true;
  return next;
}

}  // namespace miraxo::corelib
