/*
 * Saves, sets and restores a GNOME-style desktop's proxy keys through the gsettings program. A
 * JSON backup file in the core home folder is the only state shared between calls and processes.
 * apply snapshots the seven keys, or reuses an existing backup, and records the values it is about
 * to set under "applied". It writes the file durably and only then sets the host and port keys,
 * followed by mode. restoreLocked walks the keys in reverse so mode goes back last and skips keys
 * whose current value no longer matches the applied one. It deletes the file only when every set
 * succeeded. A process-wide mutex serialises apply, restore and disable.
 */
#include "system_proxy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "c_text.h"
#include "common/json_bounded.h"
#include "paths.h"
#include "process.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// A function-local static, so the mutex exists before any caller uses it, whatever the order of
// static initialisation; current, pointsAt and hasBackup read without taking it.
std::mutex& proxyMutex() {
  static std::mutex mutex;
  return mutex;
}

// One gsettings key; name() joins schema and key with a slash, e.g.
// org.gnome.system.proxy.http/port, and that text is the key used in the backup JSON and in
// ourValues.
struct Setting {
  const char* schema;
  const char* key;
  std::string name() const { return std::string(schema) + "/" + key; }
};

// Order matters: index 0 is the mode key, which apply sets last and current reads first, and
// indices 1 and 2 are the HTTP host and port that current and pointsAt read.
const Setting kSettings[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},  {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"}, {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

// The values the desktop has when nothing is configured.
std::string emptyValue(const Setting& setting) {
  const std::string key = setting.key;
  // Values are in gsettings' printed form: strings keep their single quotes and ports are bare
  // numbers, so they compare directly with get's output.
  return key == "mode" ? "'none'" : key == "host" ? "''" : "0";
}

fs::path backupPath() {
  return coreHomeDir() / "system_proxy_backup.json";
}

// gsettings, when this desktop uses it, from the system's own folders.
// MIRAXOVPN_GSETTINGS names a stand-in program (tests) and skips the desktop
// check.
std::optional<std::string> gsettingsProgram() {
  // An override that is set but empty falls through to the desktop check.
  if (const char* override = std::getenv("MIRAXOVPN_GSETTINGS"); override && *override)
    return std::string(override);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop) return std::nullopt;
  std::string name = desktop;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool gnomeLike = false;
  // A substring match on the lower-cased name, so a colon-separated list such as ubuntu:GNOME
  // matches through gnome.
  for (const char* family : {"gnome", "unity", "budgie", "cinnamon", "pantheon", "mate"})
    gnomeLike = gnomeLike || name.find(family) != std::string::npos;
  if (!gnomeLike) return std::nullopt;
  if (auto path = findSystemProgram("gsettings")) return path->string();
  return std::nullopt;
}

std::optional<std::string> get(const std::string& program, const Setting& setting) {
  // Any nonzero exit gives nullopt, so callers treat an unreadable key as missing rather than
  // empty.
  const CapturedRun run = runCapture({program, "get", setting.schema, setting.key}, 5s);
  if (run.exitCode != 0) return std::nullopt;
  std::string value = run.output;
  // Strips trailing newline, carriage return and space, so that "'manual'\n" compares equal to
  // quoted("manual").
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.pop_back();
  return value;
}

bool set(const std::string& program, const Setting& setting, const std::string& value) {
  return runCapture({program, "set", setting.schema, setting.key, value}, 5s).exitCode == 0;
}

// Drops one pair of surrounding single quotes, e.g. 'manual' becomes manual; escapes inside are
// left as they are, and a value without both quotes passes through unchanged.
std::string unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    value = value.substr(1, value.size() - 2);
  return value;
}

// GVariant text of a string value.
std::string quoted(const std::string& value) {
  // Backslash-escapes quotes and backslashes, e.g. it's becomes 'it\'s', which is the form
  // validValue accepts for hosts.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// A remembered value goes back only when it is the kind of value the key
// holds; the backup file could have been damaged.
bool validValue(const Setting& setting, const std::string& value) {
  const std::string key = setting.key;
  if (key == "mode") return value == "'none'" || value == "'manual'" || value == "'auto'";
  if (key == "port") {
    int port = -1;
    // from_chars must consume the whole text, so 8080 passes, while 8080x, -1 and 70000 fail.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    return ec == std::errc() && end == value.data() + value.size() && port >= 0 && port <= 65535;
  }
  // A host: one quoted GVariant string of printable characters.
  if (value.size() < 2 || value.size() > 1024 || value.front() != '\'' || value.back() != '\'') return false;
  // Scans between the outer quotes. A backslash skips the next character, which must not be the
  // closing quote, and an unescaped quote inside makes the value invalid. For example, 'a\'b'
  // passes and 'a'b' fails.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '\\') {
      if (i + 2 >= value.size()) return false;
      ++i;
    } else if (c == '\'') {
      return false;
    }
  }
  return true;
}

std::map<std::string, std::string> ourValues(std::uint16_t port) {
  std::map<std::string, std::string> values;
  for (const auto& setting : kSettings) {
    const std::string key = setting.key;
    values[setting.name()] = key == "mode"   ? quoted("manual")
                             : key == "host" ? quoted("127.0.0.1")
                                             : std::to_string(port);
  }
  return values;
}

enum class BackupState { none, file, other };

// lstat does not follow a symlink, so one at the backup path counts as other; only a regular file
// is treated as a backup.
BackupState backupState() {
  struct stat st {};
  if (::lstat(backupPath().c_str(), &st) != 0) return BackupState::none;
  return S_ISREG(st.st_mode) ? BackupState::file : BackupState::other;
}

// The remembered settings; nullopt with `error` set when they cannot be read.
std::optional<json> readBackup(std::string& error) {
  const int fd = ::open(backupPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the system proxy backup: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  // A file over 64 KiB, a file that is not regular, or an fstat failure all give the same error;
  // O_NOFOLLOW has already made open fail on a symlink.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      // Retries interrupted reads; a zero read ends the loop at end of file, and the text is then
      // cut to what arrived.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  } else {
    ::close(fd);
    error = "the system proxy backup is not a small regular file";
    return std::nullopt;
  }
  ::close(fd);
  // Anything that does not parse to a JSON object is reported as unreadable.
  json saved = miraxo::parseJsonBounded(text);
  if (!saved.is_object()) {
    error = "system proxy backup unreadable";
    return std::nullopt;
  }
  return saved;
}

bool syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes the backup so that it is either complete on disk or not there at
// all: a fresh private file (created exclusively, so a planted link is never
// written through), synced, renamed into place, the folder synced.
std::string writeBackup(const json& content) {
  const fs::path path = backupPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
  // mkostemp replaces the six Xs and creates the file exclusively with mode 0600; the leading dot
  // keeps its name apart from the backup's.
  std::string tmpl = (path.parent_path() / ".system_proxy_backup.XXXXXX").string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return "cannot create the system proxy backup: " + std::string(std::strerror(errno));
  const std::string tmp(name.data());
  const std::string text = dumpJson(content) + "\n";
  std::size_t written = 0;
  int err = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write is treated as ENOSPC so the loop cannot spin.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Each step runs only if the ones before it succeeded, and the first errno is kept. On any
  // failure the temporary file is unlinked, and the old backup, if any, stays intact because
  // rename never ran.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return "cannot write the system proxy backup: " + std::string(std::strerror(err));
  }
  // The rename is durable only once the folder entry is synced; a failure here still reports an
  // error, so apply does not touch the desktop.
  if (!syncFolder(path.parent_path())) return "cannot sync the system proxy backup's folder";
  return {};
}

void removeBackup() {
  ::unlink(backupPath().c_str());
  // Unlink errors are ignored, since a missing file already means there is no backup.
  syncFolder(backupPath().parent_path());
}

std::string restoreLocked() {
  // With no backup there is nothing to put back and no error.
  if (backupState() == BackupState::none) return {};
  const auto program = gsettingsProgram();
  if (!program) return "system proxy backup present but gsettings is not available";
  std::string error;
  const auto saved = readBackup(error);
  if (!saved) {
    // A damaged file is dropped; anything that is not a file is left alone.
    if (backupState() == BackupState::file) removeBackup();
    return error + "; left the settings as they are";
  }
  // Backups of earlier versions have no record of our values: put back all.
  const auto applied = saved->find("applied");
  // When "applied" is present, only keys that still show the value apply set are restored.
  const bool partial = applied != saved->end() && applied->is_object();
  std::string invalid;
  // Put the mode back last so the desktop never sees half-restored values.
  for (auto it = std::rbegin(kSettings); it != std::rend(kSettings); ++it) {
    const std::string name = it->name();
    const auto value = saved->find(name);
    // Keys absent from the backup, or not stored as strings, are left as they are.
    if (value == saved->end() || !value->is_string()) continue;
    const std::string text = value->get<std::string>();
    // An invalid value only skips that key; invalid keeps the last such message and is returned
    // after an otherwise successful restore.
    if (!validValue(*it, text)) {
      invalid = "the system proxy backup held an invalid value for " + name + "; it was dropped";
      continue;
    }
    if (partial) {
      // A key the user changed since we set it is theirs now.
      const auto ours = applied->find(name);
      const auto now = get(*program, *it);
      // For example, apply set http/port to 1080 and the user has since set 3128: get returns
      // 3128, the comparison fails and the key is skipped. A current value that cannot be read is
      // skipped too.
      if (ours == applied->end() || !ours->is_string() || !now || *now != ours->get<std::string>()) continue;
    }
    // A failed set is recorded but the loop goes on, so the other keys are still restored.
    if (!set(*program, *it, text)) error = "gsettings could not restore " + name;
  }
  // After any set failure the backup is kept, so a later restore can try again. Otherwise the file
  // is removed and the dropped-value note, if any, is the result.
  if (!error.empty()) return error;
  removeBackup();
  return invalid;
}

}  // namespace

bool SystemProxy::hasBackup() {
  return backupState() == BackupState::file;
}

std::string SystemProxy::apply(std::uint16_t port) {
  // Holds the process-wide mutex across the whole read, backup write and set sequence.
  std::lock_guard lock(proxyMutex());
  const auto program = gsettingsProgram();
  if (!program)
    return "system_proxy_not_set: this desktop has no supported proxy settings; "
           "set the HTTP/SOCKS proxy to 127.0.0.1:" +
           std::to_string(port) + " by hand";
  const auto ours = ourValues(port);

  json backup = json::object();
  // An existing backup is not refreshed from the desktop, which would now show our values. Only
  // its known keys are copied, and its old applied record is replaced below.
  if (backupState() == BackupState::file) {
    // Left by this session or one that died: it holds the user's settings,
    // which the desktop no longer shows.
    std::string error;
    const auto saved = readBackup(error);
    if (!saved) return "system_proxy_not_set: " + error;
    for (const auto& setting : kSettings)
      if (const auto it = saved->find(setting.name()); it != saved->end()) backup[setting.name()] = *it;
  } else {
    // Every key must be read successfully; otherwise nothing is saved and nothing is changed.
    std::map<std::string, std::string> current;
    for (const auto& setting : kSettings) {
      const auto value = get(*program, setting);
      if (!value) return "system_proxy_not_set: gsettings cannot read " + std::string(setting.schema);
      current[setting.name()] = *value;
    }
    // The desktop still pointing at our port is a leftover of ours, never
    // the user's own choice to remember.
    const bool leftover =
        current["org.gnome.system.proxy/mode"] == ours.at("org.gnome.system.proxy/mode") &&
        current["org.gnome.system.proxy.http/host"] == ours.at("org.gnome.system.proxy.http/host") &&
        current["org.gnome.system.proxy.http/port"] == ours.at("org.gnome.system.proxy.http/port");
    for (const auto& setting : kSettings) {
      const std::string& value = current[setting.name()];
      // In a leftover, each key still equal to our value is saved as its empty value, e.g.
      // http/port 1080 is saved as 0 and mode as 'none'. A restore then clears the key instead of
      // reinstating our proxy.
      backup[setting.name()] = leftover && value == ours.at(setting.name()) ? emptyValue(setting) : value;
    }
  }
  // Records exactly what is about to be set, for the per-key check in restoreLocked.
  backup["applied"] = json::object();
  for (const auto& [name, value] : ours) backup["applied"][name] = value;
  // Without a safe copy of the user's settings the desktop is not touched.
  if (const std::string error = writeBackup(backup); !error.empty()) return "system_proxy_not_set: " + error;

  // Host and port keys go first. Because the set call comes before && ok, every one of them is
  // attempted even after an earlier failure.
  bool ok = true;
  for (const auto& setting : kSettings)
    if (std::string(setting.key) != "mode") ok = set(*program, setting, ours.at(setting.name())) && ok;
  // The mode is switched to manual only after every address key was set, so the desktop never
  // points at a half-written proxy.
  ok = ok && set(*program, kSettings[0], ours.at(kSettings[0].name()));
  if (!ok) {
    // Rolls back through the backup just written; its message is dropped in favour of the refusal.
    restoreLocked();
    return "system_proxy_not_set: gsettings refused the proxy settings";
  }
  return {};
}

std::string SystemProxy::restore() {
  std::lock_guard lock(proxyMutex());
  return restoreLocked();
}

bool SystemProxy::pointsAt(std::uint16_t port) {
  const auto proxy = current();
  // Only the HTTP host and port are compared; the HTTPS and SOCKS keys are not read.
  return proxy && proxy->mode == "manual" && proxy->httpHost == "127.0.0.1" && proxy->httpPort == port;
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
  int number = 0;
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
  // A port that does not parse as a whole number becomes 0.
  proxy.httpPort = ec == std::errc() && end == port->data() + port->size() ? number : 0;
  return proxy;
}

std::string SystemProxy::disable() {
  std::lock_guard lock(proxyMutex());
  const auto program = gsettingsProgram();
  if (!program) return "no supported desktop proxy settings";
  // Only the mode is set to 'none'; hosts and ports keep their values, and the backup file is not
  // touched.
  return set(*program, kSettings[0], quoted("none")) ? std::string()
                                                     : std::string("gsettings could not turn the proxy off");
}

}  // namespace miraxo::corelib
