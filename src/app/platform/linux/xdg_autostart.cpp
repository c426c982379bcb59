/*
 * Implements launch at sign-in through a desktop entry file in an autostart folder. setEnabled
 * writes the entry to a temporary file and renames it into place, with the app name escaped as a
 * string value and the executable quoted as one Exec argument; disabling deletes the file.
 * isEnabled and cleanupStaleEntries read entries back with a small parser that only looks at keys
 * in the [Desktop Entry] group. entryPath maps every call for one app name onto the same file.
 */
#include "app/platform/linux/xdg_autostart.h"

#include <QStandardPaths>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/platform/executable_path.h"
#include "app/platform/state_error.h"
#include "common/text.h"

namespace miraxo::platform {
namespace {

namespace fs = std::filesystem;

// A value of a desktop entry is read in two steps: first the escapes of a
// string value (\\ \n \t \r \s), then, for Exec, the quoting of its
// arguments. Written in the reverse order.
std::string escapeStringValue(std::string_view text) {
  // Example: a backslash becomes two backslashes and a newline becomes backslash-n; every other
  // byte, spaces included, passes through unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument: in double quotes with ", `, $ and \ escaped by a
// backslash, every % doubled (no field code), then escaped as a string value.
std::string execArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Example: the argument a"b becomes "a\"b" here, and the string-value escaping then doubles
    // that backslash, giving "a\\"b" in the file.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // Example: 50% is written as 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escapeStringValue(quoted);
}

// The app name becomes a file name: it must not leave the folder.
std::string entryFileName(const std::string& appName) {
  std::string name;
  for (char c : appName) name += (c == '/' || c == '\0') ? '_' : c;
  // An empty name, "." or ".." would name the folder itself or its parent, so "app" is put in
  // front: ".." becomes "app..".
  if (name.empty() || name == "." || name == "..") name = "app" + name;
  return name + ".desktop";
}

// Reads the whole file as bytes; false only when it cannot be opened, which callers treat as no
// entry.
bool readEntry(const fs::path& file, std::string& content) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

// The value of `key` in the [Desktop Entry] group, or none.
std::optional<std::string> entryValue(const std::string& content, std::string_view key) {
  std::istringstream lines(content);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    // Lines are trimmed, so indented keys and groups still match; a commented line such as
    // "#Hidden=true" has the key "#Hidden" and never matches.
    const std::string trimmed = trim(line);
    if (trimmed.starts_with('[')) {
      // Any other group header ends the main group, so keys in later groups are ignored.
      inMainGroup = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    // The first matching key wins, and its value comes back trimmed but not unescaped.
    if (trim(std::string_view(trimmed).substr(0, eq)) == key)
      return trim(std::string_view(trimmed).substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path autostartDir, fs::path executable)
    : _dir(std::move(autostartDir)), _executable(std::move(executable)) {}

// When installedExecutable gives nothing, an empty path is stored, and setEnabled then refuses to
// enable.
std::shared_ptr<LaunchAtStartup> defaultLaunchAtStartup() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::make_shared<XdgAutostart>(fs::path(config.toStdString()) / "autostart",
                                        installedExecutable().value_or(fs::path()));
}

fs::path XdgAutostart::entryPath(const std::string& appName) const {
  return _dir / entryFileName(appName);
}

QCoro::Task<bool> XdgAutostart::isEnabled(std::string appName) {
  std::string content;
  // A missing or unreadable file counts as disabled.
  if (!readEntry(entryPath(appName), content)) co_return false;
  const auto hidden = entryValue(content, "Hidden");
  // Only Hidden=true, in any letter case, turns an existing entry off; X-GNOME-Autostart-enabled
  // is not read.
  co_return !(hidden && toLowerAscii(*hidden) == "true");
}

QCoro::Task<void> XdgAutostart::setEnabled(bool enable, std::string appName) {
  const fs::path file = entryPath(appName);
  std::error_code ec;
  if (!enable) {
    // Removing a file that is not there is not an error here, so disabling twice succeeds.
    fs::remove(file, ec);
    if (ec) throw StateError(normalizeErrorText(ec.message()));
    co_return;
  }
  // Checked before anything is written, so a refused enable leaves the folder untouched.
  if (_executable.empty()) {
    throw StateError(
        "the running program lies where another account could replace it; it is not started at sign-in");
  }
  fs::create_directories(_dir, ec);
  if (ec) throw StateError(normalizeErrorText(ec.message()));
  // The temp file sits beside the target, so the rename stays within one folder and the entry is
  // replaced whole rather than seen half-written.
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeStringValue(appName) << "\n"
        << "Exec=" << execArgument(_executable.string()) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream closes at the end of this block, before the rename.
    if (!out.flush()) throw StateError(normalizeErrorText("cannot write " + temp.string()));
  }
  fs::rename(temp, file, ec);
  if (ec) {
    // The temp file is removed so a failed rename leaves no .tmp behind; the error names the
    // target file.
    fs::remove(temp, ec);
    throw StateError(normalizeErrorText("cannot write " + file.string()));
  }
  co_return;
}

QCoro::Task<void> XdgAutostart::cleanupStaleEntries() {
  std::error_code ec;
  // A missing or unreadable autostart folder means there is nothing to clean, not a failure.
  fs::directory_iterator it(_dir, ec);
  if (ec) co_return;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".desktop") continue;
    std::string content;
    if (!readEntry(entry.path(), content)) continue;
    const auto exec = entryValue(content, "Exec");
    // This is not limited to this app's own entry: any .desktop file whose Exec, lower-cased,
    // contains miraxovpn_tun is deleted, and failed deletions are ignored.
    if (exec && toLowerAscii(*exec).find("miraxovpn_tun") != std::string::npos) {
      std::error_code removeError;
      fs::remove(entry.path(), removeError);
    }
  }
  co_return;
}

}  // namespace miraxo::platform
