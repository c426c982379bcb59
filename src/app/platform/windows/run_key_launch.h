#pragma once
// Launch at sign-in on Windows: a value named by the app in the current
// user's Run key, written and read with the system's `reg` tool, and the
// removal of entries that older installations left for the TUN helper,
// through PowerShell. Synchronous; the app's launcher runs it on a worker.

#include <functional>
#include <string>
#include <vector>

namespace miraxo::platform {

inline constexpr const char* kRunKey = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct ToolOutcome {
  bool started = false;  // false: the program could not be run
  int exitCode = -1;
  std::string errorOutput;  // the tool's standard error (or why it did not start)
};

// Runs a system tool (reg, powershell) from the system folder by argument
// vector, without a console window; its standard output is discarded.
using ToolRunner = std::function<ToolOutcome(const std::vector<std::string>& argv)>;
ToolOutcome runSystemTool(const std::vector<std::string>& argv);

class RunKeyLaunch {
 public:
  // `executable`: the full path the entry starts; `key`: the Run key (tests
  // use a scratch key).
  RunKeyLaunch(std::string executable, std::string key = kRunKey, ToolRunner run = runSystemTool);

  // Exit code 0 of `reg query` means enabled; anything else, or a tool that
  // cannot run, reads as disabled.
  bool isEnabled(const std::string& appName) const;
  // Writes the quoted executable path (overwriting), or deletes the value
  // (an absent value counts as success). Throws StateError with the tool's
  // normalised error output.
  void setEnabled(bool enable, const std::string& appName) const;
  // Removes every string value of the Run key whose data contains
  // "miraxovpn_tun" in any letter case; never fails.
  void cleanupStaleEntries() const;

  // The clean-up script as -EncodedCommand expects it: UTF-16LE, Base64.
  static std::string encodePsCommand();
  static const char* cleanupScript();

 private:
  std::string _executable;
  std::string _key;
  ToolRunner _run;
};

}  // namespace miraxo::platform
