/*
 * Provides Windows hooks for service installation: the full path of the running executable, and
 * the installing user's SID. That SID is saved to the helper configuration only after the service
 * has been created.
 */
#include "logger.h"
#include "platform/service_install.h"
#include "platform/windows/win_access.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {

std::string serviceExecutablePath(std::string& error) {
  const std::string exe = fullPath(selfExecutablePath(error));
  // When the lookup gives no path and no message, the system's last error is used.
  if (exe.empty() && error.empty()) error = lastErrorText();
  return exe;
}

// Records nothing before creation on Windows and always reports success.
std::string recordInstallUserBeforeCreate(const std::string&) {
  return {};
}

// Under the service's own key, which exists once the service does.
void recordInstallUserAfterCreate() {
  // If the current process's identity cannot be read, nothing is recorded; a failed save is only
  // logged.
  if (const auto self = processIdentity(::GetCurrentProcessId())) {
    if (auto e = saveInstallUser(defaultHelperConfigPath(), self->sid); !e.empty())
      logf("install: recording the install user failed: %s", e.c_str());
  }
}

}  // namespace miraxo::tun
