#include "system_proxy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "c_text.h"
#include "paths.h"
#include "process.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

std::mutex& proxyMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Setting {
  const char* schema;
  const char* key;
};

const Setting kSettings[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},  {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"}, {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

fs::path backupPath() {
  return coreHomeDir() / "system_proxy_backup.json";
}

// gsettings, when this desktop uses it. MIRAXOVPN_GSETTINGS names a
// stand-in program (tests) and skips the desktop check.
std::optional<std::string> gsettingsProgram() {
  if (const char* override = std::getenv("MIRAXOVPN_GSETTINGS"); override && *override)
    return std::string(override);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop) return std::nullopt;
  std::string name = desktop;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool gnomeLike = false;
  for (const char* family : {"gnome", "unity", "budgie", "cinnamon", "pantheon", "mate"})
    gnomeLike = gnomeLike || name.find(family) != std::string::npos;
  if (!gnomeLike) return std::nullopt;
  if (auto path = findProgram("gsettings")) return path->string();
  return std::nullopt;
}

std::optional<std::string> get(const std::string& program, const Setting& setting) {
  const CapturedRun run = runCapture({program, "get", setting.schema, setting.key}, 5s);
  if (run.exitCode != 0) return std::nullopt;
  std::string value = run.output;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.pop_back();
  return value;
}

bool set(const std::string& program, const char* schema, const char* key, const std::string& value) {
  return runCapture({program, "set", schema, key, value}, 5s).exitCode == 0;
}

std::string unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    value = value.substr(1, value.size() - 2);
  return value;
}

// GVariant text of a string value.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string restoreLocked() {
  std::error_code ec;
  if (!fs::exists(backupPath(), ec)) return {};
  const auto program = gsettingsProgram();
  if (!program) return "system proxy backup present but gsettings is not available";
  std::ifstream in(backupPath());
  json saved = json::parse(in, nullptr, false);
  if (!saved.is_object()) {
    fs::remove(backupPath(), ec);
    return "system proxy backup unreadable; left the settings as they are";
  }
  std::string error;
  // Put the mode back last so the desktop never sees half-restored values.
  for (auto it = std::rbegin(kSettings); it != std::rend(kSettings); ++it) {
    const std::string name = std::string(it->schema) + "/" + it->key;
    const auto value = saved.find(name);
    if (value == saved.end() || !value->is_string()) continue;
    if (!set(*program, it->schema, it->key, value->get<std::string>()))
      error = "gsettings could not restore " + name;
  }
  if (error.empty()) fs::remove(backupPath(), ec);
  return error;
}

}  // namespace

bool SystemProxy::hasBackup() {
  std::error_code ec;
  return fs::exists(backupPath(), ec);
}

std::string SystemProxy::apply(std::uint16_t port) {
  std::lock_guard lock(proxyMutex());
  const auto program = gsettingsProgram();
  if (!program)
    return "system_proxy_not_set: this desktop has no supported proxy settings; "
           "set the HTTP/SOCKS proxy to 127.0.0.1:" +
           std::to_string(port) + " by hand";
  // A backup left by a crashed session describes the user's own settings.
  if (const std::string error = restoreLocked(); !error.empty()) return "system_proxy_not_set: " + error;

  json saved = json::object();
  for (const auto& setting : kSettings) {
    const auto value = get(*program, setting);
    if (!value) return "system_proxy_not_set: gsettings cannot read " + std::string(setting.schema);
    saved[std::string(setting.schema) + "/" + setting.key] = *value;
  }
  std::error_code ec;
  fs::create_directories(backupPath().parent_path(), ec);
  {
    std::ofstream out(backupPath(), std::ios::trunc);
    out << dumpJson(saved) << "\n";
    if (!out) return "system_proxy_not_set: cannot remember the current proxy settings";
  }
  const std::string host = quoted("127.0.0.1");
  const std::string portText = std::to_string(port);
  bool ok = true;
  for (const char* schema :
       {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
    ok = set(*program, schema, "host", host) && ok;
    ok = set(*program, schema, "port", portText) && ok;
  }
  ok = ok && set(*program, "org.gnome.system.proxy", "mode", quoted("manual"));
  if (!ok) {
    restoreLocked();
    return "system_proxy_not_set: gsettings refused the proxy settings";
  }
  return {};
}

std::string SystemProxy::restore() {
  std::lock_guard lock(proxyMutex());
  return restoreLocked();
}

std::optional<DesktopProxy> SystemProxy::current() {
  const auto program = gsettingsProgram();
  if (!program) return std::nullopt;
  const auto mode = get(*program, kSettings[0]);
  const auto host = get(*program, kSettings[1]);
  const auto port = get(*program, kSettings[2]);
  if (!mode || !host || !port) return std::nullopt;
  DesktopProxy proxy;
  proxy.mode = unquote(*mode);
  proxy.httpHost = unquote(*host);
  proxy.httpPort = std::atoi(port->c_str());
  return proxy;
}

std::string SystemProxy::disable() {
  std::lock_guard lock(proxyMutex());
  const auto program = gsettingsProgram();
  if (!program) return "no supported desktop proxy settings";
  return set(*program, "org.gnome.system.proxy", "mode", quoted("none"))
             ? std::string()
             : std::string("gsettings could not turn the proxy off");
}

}  // namespace miraxo::corelib
