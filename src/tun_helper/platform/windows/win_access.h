// Who may drive the service on Windows and what a core start may touch. The service runs as
// LocalSystem and every local program can reach its loopback port, so the caller is identified
// from the connection (the owning process of its end, then that process's user) and the core's
// executable, configuration and output file are checked before anything runs or is written. (The
// Windows side of platform/service_system.h.)
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace miraxo::tun {

struct CallerIdentity {
  DWORD pid = 0;
  std::string sid;          // the user's SID as text, e.g. "S-1-5-21-..."
  bool privileged = false;  // LocalSystem, or an enabled member of the Administrators group
};

// The process that owns the other end of an accepted loopback connection (from the system's
// TCP table with owning processes).
std::optional<DWORD> peerProcessId(SOCKET connection);
// The user of a process and whether it is privileged; nullopt when it cannot be opened.
std::optional<CallerIdentity> processIdentity(DWORD pid);
std::optional<CallerIdentity> callerOf(SOCKET connection);
// The caller's SID for log lines ("an unknown caller" when there is none).
std::string describeCaller(const std::optional<CallerIdentity>& caller);

// Kept under a key of HKEY_LOCAL_MACHINE: by default the service's own
// (SYSTEM\CurrentControlSet\Services\<name>\Parameters), which only administrators can change.
struct HelperConfig {
  std::string installUserSid;         // the user who installed the service
  std::vector<std::string> coreDirs;  // extra folders a core executable may be started from
};
std::string defaultHelperConfigPath();
// A missing key or value gives an empty configuration (problem stays empty).
HelperConfig loadHelperConfig(const std::string& keyPath, std::string& problem);
std::string saveInstallUser(const std::string& keyPath, const std::string& sid);

// The service's folder for the cores' output under ProgramData.
std::string defaultCoreLogDir();

class AccessPolicy {
 public:
  AccessPolicy(HelperConfig config, std::string helperDir, std::string logDir);

  // Creates the log folder with a protected ACL: SYSTEM and administrators full control, the
  // install user read. "" when usable.
  std::string prepareLogDir();

  bool callerAllowed(const std::optional<CallerIdentity>& caller) const;
  // The executable must be a file in the helper's folder or a listed core folder. On success
  // returns "" and the full path to run; else the reply code.
  std::string checkExecutable(const std::string& path, std::string& resolved) const;
  // The configuration must be a file the caller itself can open for reading.
  std::string checkConfigPath(const std::string& path, const CallerIdentity& caller) const;
  // The output file must lie inside the log folder.
  std::string checkLogPath(const std::string& path) const;
  // Creates the missing folders and opens the file for appending, inheritable by the core.
  // Returns the file, or none with the reply code ("mkdir_log:...", "open_log:...") in error.
  OutputFile openLog(const std::string& path, std::string& error) const;

  const std::string& logDir() const { return _logDir; }

 private:
  HelperConfig _config;
  std::string _helperDir;
  std::string _logDir;
};

// A Windows path made absolute and normalised (no "." or ".." parts); "" when it cannot be.
std::string fullPath(const std::string& path);
// Whether `path` lies strictly inside `dir` (both full paths; letter case ignored).
bool isInside(const std::string& path, const std::string& dir);
bool sameDirectory(const std::string& a, const std::string& b);

}  // namespace miraxo::tun
