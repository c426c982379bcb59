#pragma once
// VpnCore: the app's one interface to the proxy core. The controller creates
// one through VpnCoreFactory::create and keeps it for the main page's life;
// the logs sheet and the rescue dialog use the same instance.

#include <QCoro/QCoroTask>
#include <memory>

#include "app/core_bridge/connection_log.h"
#include "app/core_bridge/core_status.h"

namespace miraxo::core {

class CoreLibrary;

class VpnCore {
 public:
  virtual ~VpnCore() = default;

  // Starts the core with a runtime profile (a JSON object); StateError with
  // the library's message when the start is refused.
  virtual QCoro::Task<VpnStatus> connectMap(Json profile) = 0;
  virtual QCoro::Task<VpnStatus> disconnect() = 0;
  virtual QCoro::Task<VpnStatus> queryStatus() = 0;
  virtual QCoro::Task<void> setDevMode(bool enabled) = 0;

  // The merged connection log (core library, runtime log, heartbeat buffer).
  virtual QCoro::Task<ConnectionLogSnapshot> getConnectionLogs() = 0;
  // Clears the library's log, the runtime log and the heartbeat buffer;
  // StateError with the library's message (then nothing is cleared).
  virtual QCoro::Task<void> clearConnectionLogs() = 0;

  virtual QCoro::Task<GuardianStatus> queryGuardianStatus() = 0;
  virtual QCoro::Task<void> acknowledgeGuardianReconnect() = 0;
  virtual QCoro::Task<UrlTestHealthResult> queryUrlTestHealth() = 0;
  virtual QCoro::Task<ExitIpProbeResult> probeExitIp() = 0;
  virtual QCoro::Task<NetworkRescueReport> diagnoseNetworkRescue() = 0;
  virtual QCoro::Task<NetworkRescueReport> repairNetworkRescue() = 0;

  // Stops the core on the calling thread and waits for it: only for the exit
  // path, where no event loop turn is left. Never throws.
  virtual void stopNow() noexcept = 0;

  // Adds an entry to the process-wide heartbeat buffer.
  static void appendHeartbeatLog(ConnectionLogEntry entry) { core::appendHeartbeatLog(std::move(entry)); }
};

class VpnCoreFactory {
 public:
  // The library-backed core when `library` loads, otherwise the preview core
  // carrying the loader's description. Without an argument, the shipped
  // library.
  static std::unique_ptr<VpnCore> create();
  static std::unique_ptr<VpnCore> create(std::shared_ptr<const CoreLibrary> library);
};

}  // namespace miraxo::core
