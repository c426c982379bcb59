// The helper service: orphan sweep, adapter warm-up, the IPC listener and core supervision.
// runServiceMode() is the entry under the service manager; tests drive HelperService in-process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "constants.h"
#include "platform/ipc_socket.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/service_system.h"

namespace miraxo::tun {

struct ServiceOptions {
  std::uint16_t port = kIpcPort;  // 0: any free port (tests)
  // Where the helper configuration is kept: a file (Linux) or a key under HKEY_LOCAL_MACHINE
  // (Windows).
  std::string helperConfigPath = defaultHelperConfigPath();
  std::string coreLogDir = defaultCoreLogDir();
  std::string helperDir;  // "" = the folder of the running executable
  std::chrono::milliseconds connectionDeadline{30000};
  std::chrono::milliseconds killGrace{2000};
  bool killOrphans = true;
  ProcessId orphansOnlyChildrenOf = 0;  // tests: keep the sweep to their own children
  // Who is at the other end of a connection, and how a path looks to the service (tests replace
  // the system's answers).
  std::function<std::optional<CallerIdentity>(Connection)> identify;
  std::function<std::string(const std::string&)> resolvePath;
};

class HelperService {
 public:
  HelperService(Platform platform, ServiceOptions options);
  // Stops, kills what is left of the cores and waits for the remaining tasks, which end promptly:
  // connections still waiting for their request are dropped, cores are not given a grace period.
  ~HelperService();
  HelperService(const HelperService&) = delete;
  HelperService& operator=(const HelperService&) = delete;

  // Runs the start sequence up to a serving listener; returns "" or the bind error, after which
  // the service must end with exit code 2.
  std::string start();
  // The stop control: closes the listener and terminates a running core without waiting.
  void stop();
  std::uint16_t port() const;

  // Answers one request line as the listener does (exposed for tests and benchmarks).
  std::string handleLine(const std::string& line, Connection connection);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The `service-mode` command. Returns the process exit code: 1 when not started by the service
// manager, 2 when the IPC port cannot be bound (on Windows reported to the service manager as the
// service's exit code instead), 0 after a stop.
int runServiceMode();

}  // namespace miraxo::tun
