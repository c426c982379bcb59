#pragma once
// The controller's core and TUN ports over the core bridge's VpnCore and
// TunService.

#include <memory>

#include "app/controller/controller_ports.h"
#include "app/core_bridge/tun_service.h"
#include "app/core_bridge/vpn_core.h"

namespace miraxo::controller {

class VpnCoreConnection final : public ConnectionCore {
 public:
  explicit VpnCoreConnection(std::shared_ptr<core::VpnCore> core) : _core(std::move(core)) {}
  // The one core instance, also handed to the logs sheet and the rescue dialog.
  const std::shared_ptr<core::VpnCore>& vpnCore() const { return _core; }

  QCoro::Task<CoreStatus> connectMap(Json profile) override;
  QCoro::Task<CoreStatus> disconnect() override;
  QCoro::Task<CoreStatus> queryStatus() override;
  QCoro::Task<void> setDevMode(bool enabled) override;
  QCoro::Task<GuardianReport> queryGuardianStatus() override;
  QCoro::Task<void> acknowledgeGuardianReconnect() override;
  QCoro::Task<UrlTestReport> queryUrlTestHealth() override;
  QCoro::Task<ExitProbeReport> probeExitIp() override;
  void appendHeartbeatLog(const std::string& time, const std::string& level, const std::string& text,
                          const std::string& raw) override;
  void stopNow() override { _core->stopNow(); }

 private:
  std::shared_ptr<core::VpnCore> _core;
};

class TunServicePort final : public TunPort {
 public:
  explicit TunServicePort(core::TunService& service) : _service(service) {}
  QCoro::Task<bool> isServiceReady() override;
  QCoro::Task<void> installService() override;

 private:
  core::TunService& _service;
};

}  // namespace miraxo::controller
