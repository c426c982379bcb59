// Who may drive the service and what it may touch. The service runs as root and anyone on the
// machine can reach its loopback port, so the caller, the core executable and the core's output
// file are all checked before anything runs or is written. (The Linux side of platform/access.h.)
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ipc_socket.h"
#include "platform/process.h"

namespace miraxo::tun {

// A caller is the uid at the other end of its connection.
using CallerIdentity = uid_t;

// The uid that owns the other end of an accepted loopback TCP connection.
std::optional<uid_t> peerUid(int connectionFd);
// The caller of a connection; -1 stands for the service's own user (in-process requests).
std::optional<CallerIdentity> callerOf(Connection connection);
// "uid=1000" for log lines ("uid=-1" when unknown).
std::string describeCaller(const std::optional<CallerIdentity>& caller);

// The root-owned configuration file and the core log folder (see constants.h).
std::string defaultHelperConfigPath();
std::string defaultCoreLogDir();

// The root-owned helper configuration, written at install time:
//   {"desktop_uid": 1000, "core_dirs": ["/opt/miraxovpn"]}
struct HelperConfig {
  std::optional<uid_t> desktopUid;
  std::vector<std::string> coreDirs;
};

// Reads the configuration; a missing, malformed or untrusted file (not owned by root or by us,
// or writable by others) gives an empty configuration and `problem` says why.
HelperConfig loadHelperConfig(const std::string& path, std::string& problem);
// Writes it owner-only-writable, replacing the file atomically; "" on success.
std::string saveHelperConfig(const std::string& path, const HelperConfig& config);

// True for uids whose files and folders the service may trust: root and the service's own uid.
bool trustedOwner(uid_t uid);

class AccessPolicy {
 public:
  AccessPolicy(HelperConfig config, std::string helperDir, std::string logDir);

  // Creates the core log folder and checks it; "" when usable. The folder and everything the
  // service creates in it are private to root, with read access for the desktop user only.
  std::string prepareLogDir();

  bool callerAllowed(std::optional<uid_t> uid) const;

  // On success returns "" and the resolved path to run; else the reply code.
  std::string checkExecutable(const std::string& path, std::string& resolved) const;
  // The file must be a regular file that `caller` can read (root and the service's own uid can
  // read anything); "" or "config_path_not_allowed".
  std::string checkConfigPath(const std::string& path, uid_t caller) const;
  // Lexical check of the core's output file; "" or "log_path_not_allowed".
  std::string checkLogPath(const std::string& path) const;
  // Creates the missing folders under the log folder and opens the file for appending without
  // following links. Returns the file, or none with the reply code in `error`.
  OutputFile openLog(const std::string& path, std::string& error) const;

  const std::string& logDir() const { return _logDir; }

 private:
  bool trustedDirectory(const std::string& dir) const;
  void shareWithDesktopUser(int fd, bool folder, const std::string& name) const;
  HelperConfig _config;
  std::string _helperDir;
  std::string _logDir;
  bool _logDirOk = false;
};

}  // namespace miraxo::tun
