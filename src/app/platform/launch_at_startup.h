#pragma once
// Launch at sign-in: an entry that the desktop session runs when the user
// signs in, named by the app's name.

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <string>

namespace miraxo::platform {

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

// The current user's launcher on this platform (on Linux an XDG autostart
// entry that starts the running executable).
std::shared_ptr<LaunchAtStartup> defaultLaunchAtStartup();

// The failure's message, trimmed, without one leading "Exception:",
// "StateError:" and "Unsupported operation:" each; `fallback` when empty.
std::string normalizeErrorText(const std::exception_ptr& failure, const std::string& fallback = "操作失败");
std::string normalizeErrorText(const std::string& message, const std::string& fallback = "操作失败");

}  // namespace miraxo::platform
