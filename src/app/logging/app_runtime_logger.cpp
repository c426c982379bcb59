#include "app/logging/app_runtime_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/logging/yaml_json.h"
#include "common/config_file.h"
#include "common/iso_time.h"
#include "common/json_read.h"
#include "common/mask.h"
#include "common/text.h"

namespace miraxo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::atomic<bool> g_developerMode{false};

// The first load runs under the lock; writers that arrive meanwhile wait for
// it and then share its result.
std::mutex g_settingsMutex;
std::optional<AppRuntimeLogSettings> g_settings;
std::optional<std::vector<fs::path>> g_searchStarts;

bool appendWhole(const fs::path& file, const std::string& text) {
  // Never through a link, and only into a plain file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

void AppRuntimeLogger::info(std::string_view event, const Json& data) noexcept {
  _write("INFO", event, data);
}
void AppRuntimeLogger::warn(std::string_view event, const Json& data) noexcept {
  _write("WARN", event, data);
}
void AppRuntimeLogger::error(std::string_view event, const Json& data) noexcept {
  _write("ERROR", event, data);
}

void AppRuntimeLogger::setDeveloperMode(bool enabled) noexcept {
  g_developerMode.store(enabled);
}
bool AppRuntimeLogger::developerMode() noexcept {
  return g_developerMode.load();
}

AppRuntimeLogSettings AppRuntimeLogger::readSettingsFile(const std::optional<fs::path>& file) noexcept {
  if (!file) return {};
  try {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    const Json root = parseYamlText(text.str());
    const Json* value = member(root, "development_mode");
    if (value && value->is_boolean()) return {value->get<bool>()};
    const std::string word = value ? toLowerAscii(trim(textForm(*value))) : std::string();
    return {word == "true"};
  } catch (...) {
    return {};
  }
}

AppRuntimeLogSettings AppRuntimeLogger::loadSettings() noexcept {
  std::lock_guard lock(g_settingsMutex);
  if (g_settings) return *g_settings;
  AppRuntimeLogSettings loaded;
  try {
    loaded =
        readSettingsFile(resolveConfigFile(g_searchStarts ? *g_searchStarts : defaultConfigSearchStarts()));
  } catch (...) {
    // A failed load is not retried: developer mode stays off for this process.
    loaded = {};
  }
  g_settings = loaded;
  return loaded;
}

fs::path AppRuntimeLogger::resolveLogDirectory() {
  const fs::path cwd = fs::current_path();
  const fs::path dir = findRuntimeLogDirectory(cwd);
  // A folder found by the search exists already; only the fallback is made,
  // and a fallback someone else planted is not written into.
  if (dir == cwd / kRuntimeLogDirName) {
    fs::create_directories(dir);
    if (!isTrustedLogDirectory(dir))
      throw fs::filesystem_error("log folder is not safely owned", dir,
                                 std::make_error_code(std::errc::permission_denied));
  }
  return dir;
}

fs::path AppRuntimeLogger::resolveLogFile() {
  return resolveLogDirectory() / kRuntimeLogFileName;
}

void AppRuntimeLogger::resetForTesting(std::optional<std::vector<fs::path>> configSearchStarts) {
  std::lock_guard lock(g_settingsMutex);
  g_developerMode.store(false);
  g_settings.reset();
  g_searchStarts = std::move(configSearchStarts);
}

void AppRuntimeLogger::_write(std::string_view level, std::string_view event, const Json& data) noexcept {
  if (!g_developerMode.load()) return;
  try {
    if (!loadSettings().developmentMode) return;
    const fs::path file = resolveLogFile();
    const Json safeData = data.is_null() ? Json(nullptr) : maskSecrets(data);

    Json line = Json::object();
    line["timestamp"] = formatIsoLocal(std::chrono::system_clock::now());
    line["level"] = level;
    line["event"] = event;
    line["message"] = summarize(event, safeData);
    line["data"] = safeData;
    // UTF-8 stays UTF-8 (no \u escapes); a broken byte sequence cannot fail the line.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    appendWhole(file, text);
  } catch (...) {
    // The log never disturbs the app: the line is lost.
  }
}

}  // namespace miraxo
