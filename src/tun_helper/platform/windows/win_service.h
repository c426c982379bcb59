// The helper service on Windows: orphan sweep, adapter warm-up, the IPC listener and core
// supervision; runServiceMode() hands the process to the service dispatcher.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "constants.h"
#include "platform/platform.h"
#include "platform/windows/win_access.h"

namespace miraxo::tun {

struct WinServiceOptions {
  std::uint16_t port = kIpcPort;  // 0: any free port (tests)
  std::string helperDir;          // "" = the folder of the running executable
  std::string coreLogDir;         // "" = ProgramData\MiraxoVPN\tun-logs
  WinHelperConfig config;
  std::chrono::milliseconds connectionDeadline{30000};
  bool killOrphans = true;
  DWORD orphansOnlyChildrenOf = 0;  // tests: keep the sweep to their own children
  // Who is at the other end of a connection (tests replace the system's answer).
  std::function<std::optional<CallerIdentity>(SOCKET)> identify;
  std::function<std::string(const std::string&)> resolvePath;
};

class WinHelperService {
 public:
  WinHelperService(Platform platform, WinServiceOptions options);
  ~WinHelperService();
  WinHelperService(const WinHelperService&) = delete;
  WinHelperService& operator=(const WinHelperService&) = delete;

  // Runs the start sequence up to a serving listener; "" or the bind error (exit code 2).
  std::string start();
  // The stop control: closes the listener and terminates a running core without waiting.
  void stop();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The `service-mode` command: 1 when not started by the service manager, else 0 once the service
// has ended (a bind failure is reported to the manager as Win32 exit code 2).
int runServiceMode();

}  // namespace miraxo::tun
