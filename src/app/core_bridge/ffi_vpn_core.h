#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/core_bridge/core_library.h"
#include "app/core_bridge/vpn_core.h"

namespace miraxo::core {

// The library-backed core, used on every platform: each operation calls the
// core library on a worker thread (which opens the library once for its
// life) and reads the answer strictly on the awaiting thread. It keeps no
// state of its own, retries nothing and never substitutes a default record.
class FfiVpnCore final : public VpnCore {
 public:
  // `runtimeLogFile` empty: the app's runtime log, found from the working
  // directory at each read.
  explicit FfiVpnCore(std::shared_ptr<const CoreLibrary> library, std::filesystem::path runtimeLogFile = {});

  QCoro::Task<VpnStatus> connectMap(Json profile) override;
  QCoro::Task<VpnStatus> disconnect() override;
  QCoro::Task<VpnStatus> queryStatus() override;
  QCoro::Task<void> setDevMode(bool enabled) override;
  QCoro::Task<ConnectionLogSnapshot> getConnectionLogs() override;
  QCoro::Task<void> clearConnectionLogs() override;
  QCoro::Task<GuardianStatus> queryGuardianStatus() override;
  QCoro::Task<void> acknowledgeGuardianReconnect() override;
  QCoro::Task<UrlTestHealthResult> queryUrlTestHealth() override;
  QCoro::Task<ExitIpProbeResult> probeExitIp() override;
  QCoro::Task<NetworkRescueReport> diagnoseNetworkRescue() override;
  QCoro::Task<NetworkRescueReport> repairNetworkRescue() override;
  void stopNow() noexcept override;

 private:
  std::optional<std::filesystem::path> _runtimeLogFile() const;

  std::shared_ptr<const CoreLibrary> _library;
  std::filesystem::path _logFile;
};

}  // namespace miraxo::core
