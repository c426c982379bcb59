#pragma once
// The developer event log: one JSON line per noteworthy step of the app,
// written only while developer mode is on both in the app (the flag below)
// and in config/api.yaml (development_mode, read once per process).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging/runtime_log_file.h"

namespace miraxo {

struct AppRuntimeLogSettings {
  bool developmentMode = false;
};

class AppRuntimeLogger {
 public:
  using Json = nlohmann::ordered_json;

  AppRuntimeLogger() = delete;

  // Each writes one line (or nothing) and never throws. `data` is a map of
  // JSON-encodable values; null means "no data". Secret members (password,
  // access_token, ...) are masked before anything is written.
  static void info(std::string_view event, const Json& data = nullptr) noexcept;
  static void warn(std::string_view event, const Json& data = nullptr) noexcept;
  static void error(std::string_view event, const Json& data = nullptr) noexcept;

  // Mirrors the app's developer-mode switch; takes effect at once.
  static void setDeveloperMode(bool enabled) noexcept;
  static bool developerMode() noexcept;

  // The settings of this process: loaded by the first caller, shared by
  // callers that ask while it runs, cached (the default when it failed).
  static AppRuntimeLogSettings loadSettings() noexcept;

  // Reads development_mode from a configuration file; the default when the
  // file is absent, unreadable or malformed.
  static AppRuntimeLogSettings readSettingsFile(const std::optional<std::filesystem::path>& file) noexcept;

  // The short Simplified Chinese summary written as the line's "message".
  static std::string summarize(std::string_view event, const Json& data);

  // The log folder (searched from the working directory, created when
  // missing) and the log file in it. Throw std::filesystem::filesystem_error.
  static std::filesystem::path resolveLogDirectory();
  static std::filesystem::path resolveLogFile();

  // Test hook: forgets the flag and the cached settings. With `configSearchStarts`
  // the settings file is searched from those folders instead of the working
  // directory and the executable's folder.
  static void resetForTesting(
      std::optional<std::vector<std::filesystem::path>> configSearchStarts = std::nullopt);

 private:
  static void _write(std::string_view level, std::string_view event, const Json& data) noexcept;
};

}  // namespace miraxo
