#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/core_bridge/vpn_core.h"

namespace miraxo::core {

// The in-memory core the app runs on when the core library cannot be loaded.
// Every status it returns carries the load failure; nothing here fails.
// Used from the UI thread only.
class LocalPreviewVpnCore final : public VpnCore {
 public:
  explicit LocalPreviewVpnCore(std::optional<std::string> previewError,
                               std::filesystem::path runtimeLogFile = {});

  const std::optional<std::string>& previewError() const { return _previewError; }
  bool running() const { return _running; }
  const std::string& activeProfile() const { return _activeProfile; }

  // Starts the simulated core with a profile given as JSON text.
  QCoro::Task<VpnStatus> connect(std::string profileJson);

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
  VpnStatus _buildStatus() const;
  std::optional<std::filesystem::path> _runtimeLogFile() const;

  std::optional<std::string> _previewError;
  bool _running = false;
  std::string _activeProfile;
  std::filesystem::path _logFile;
};

}  // namespace miraxo::core
