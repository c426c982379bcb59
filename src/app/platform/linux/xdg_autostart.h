#pragma once
// Launch at sign-in as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<app name>.desktop) whose Exec line starts the
// running executable.

#include <filesystem>
#include <string>

#include "app/platform/launch_at_startup.h"

namespace miraxo::platform {

class XdgAutostart final : public LaunchAtStartup {
 public:
  // `autostartDir`: usually $XDG_CONFIG_HOME/autostart; `executable`: the
  // program the entry starts.
  XdgAutostart(std::filesystem::path autostartDir, std::filesystem::path executable);

  QCoro::Task<bool> isEnabled(std::string appName) override;
  QCoro::Task<void> setEnabled(bool enable, std::string appName) override;
  QCoro::Task<void> cleanupStaleEntries() override;

  std::filesystem::path entryPath(const std::string& appName) const;

 private:
  std::filesystem::path _dir;
  std::filesystem::path _executable;
};

}  // namespace miraxo::platform
