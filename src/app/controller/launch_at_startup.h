#pragma once
// Launch at sign-in. On Linux an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<app name>.desktop) whose Exec line starts the
// running executable.

#include <QCoro/QCoroTask>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace miraxo::controller {

class LaunchAtStartup {
 public:
  virtual ~LaunchAtStartup() = default;
  // True when the entry exists and is not hidden; any failure reads as false.
  virtual QCoro::Task<bool> isEnabled(std::string appName) = 0;
  // Writes (or re-points) the entry, or removes it (an absent entry counts as
  // success). Fails with a StateError carrying a normalised message.
  virtual QCoro::Task<void> setEnabled(bool enable, std::string appName) = 0;
  // Removes entries that older installations left for the TUN helper; never fails.
  virtual QCoro::Task<void> cleanupStaleEntries() = 0;
};

class XdgAutostart final : public LaunchAtStartup {
 public:
  // `autostartDir`: usually $XDG_CONFIG_HOME/autostart; `executable`: the
  // program the entry starts.
  XdgAutostart(std::filesystem::path autostartDir, std::filesystem::path executable);
  // The running executable under the user's autostart folder.
  static std::shared_ptr<XdgAutostart> forCurrentUser();

  QCoro::Task<bool> isEnabled(std::string appName) override;
  QCoro::Task<void> setEnabled(bool enable, std::string appName) override;
  QCoro::Task<void> cleanupStaleEntries() override;

  std::filesystem::path entryPath(const std::string& appName) const;

 private:
  std::filesystem::path _dir;
  std::filesystem::path _executable;
};

// The failure's message, trimmed, without one leading "Exception:",
// "StateError:" and "Unsupported operation:" each; `fallback` when empty.
std::string normalizeErrorText(const std::exception_ptr& failure, const std::string& fallback = "操作失败");
std::string normalizeErrorText(const std::string& message, const std::string& fallback = "操作失败");

}  // namespace miraxo::controller
