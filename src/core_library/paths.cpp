/*
 * Works out where the library, the running program and the per-user data live on Linux. dataDir is
 * the root of the core home, runtime config and log paths, so each of those throws whenever
 * dataDir does. The TUN-mode log lives in the folder named by the config's tun_core_log_dir, with
 * a fixed fallback.
 */
#include "paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "config.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path libraryDir() {
  Dl_info info{};
  // dladdr on this function's own address names the shared object it was loaded from. When that
  // fails, the program's folder is used instead.
  if (dladdr(reinterpret_cast<void*>(&libraryDir), &info) != 0 && info.dli_fname) {
    std::error_code ec;
    const fs::path path = fs::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path();
  }
  return executablePath().parent_path();
}

fs::path dataDir() {
  // Only absolute values count, so an empty or relative XDG_DATA_HOME or HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "miraxovpn";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  // Never a shared folder: the data folder holds credentials and the
  // desktop's saved proxy settings.
  if (!home || *home != '/') throw std::runtime_error("no per-user data folder: HOME is not set");
  return fs::path(home) / ".local" / "share" / "miraxovpn";
}

fs::path coreHomeDir() {
  return dataDir() / "core";
}
fs::path runtimeConfigPath() {
  return coreHomeDir() / "config" / "runtime.yaml";
}
fs::path logDir() {
  return dataDir() / "log";
}
fs::path coreLogPath() {
  return logDir() / "zurazozuror.log";
}

fs::path tunCoreLogPath() {
  std::string dir = currentConfig().text("tun_core_log_dir");
  if (dir.empty()) dir = "/var/log/miraxovpn-tun";
  // The file name is the same as the user's core log; only the folder differs.
  return fs::path(dir) / coreLogPath().filename();
}

}  // namespace miraxo::corelib
