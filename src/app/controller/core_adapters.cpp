/*
 * Adapts the core bridge's VpnCore and TunService to the controller's ConnectionCore and TunPort
 * interfaces. Each VpnCoreConnection coroutine copies the shared core pointer into a local before
 * its first await, so the core stays alive for the whole call even if the connection object is
 * destroyed meanwhile. It then converts the bridge's result struct into the controller's report
 * field by field. TunServicePort only forwards to the service it references.
 */
#include "app/controller/core_adapters.h"

namespace miraxo::controller {
namespace {

// Copies field by field, so a field added to VpnStatus reaches CoreStatus only once it is listed
// here.
CoreStatus fromVpnStatus(const core::VpnStatus& s) {
  CoreStatus out;
  out.running = s.running;
  out.core = s.core;
  out.activeProfile = s.activeProfile;
  out.runtimeConfig = s.runtimeConfig;
  out.logDir = s.logDir;
  out.exitIp = s.exitIp;
  out.error = s.error;
  return out;
}

}  // namespace

// Each call keeps the core alive until it completes and awaits a named task.
QCoro::Task<CoreStatus> VpnCoreConnection::connectMap(Json profile) {
  auto core = _core;
  auto task = core->connectMap(std::move(profile));
  core::VpnStatus status = co_await task;
  co_return fromVpnStatus(status);
}

QCoro::Task<CoreStatus> VpnCoreConnection::disconnect() {
  auto core = _core;
  auto task = core->disconnect();
  core::VpnStatus status = co_await task;
  co_return fromVpnStatus(status);
}

QCoro::Task<CoreStatus> VpnCoreConnection::queryStatus() {
  auto core = _core;
  auto task = core->queryStatus();
  core::VpnStatus status = co_await task;
  co_return fromVpnStatus(status);
}

QCoro::Task<void> VpnCoreConnection::setDevMode(bool enabled) {
  auto core = _core;
  auto task = core->setDevMode(enabled);
  co_await task;
}

QCoro::Task<GuardianReport> VpnCoreConnection::queryGuardianStatus() {
  auto core = _core;
  auto task = core->queryGuardianStatus();
  core::GuardianStatus s = co_await task;
  // Aggregate initialization is positional, so this brace order must match GuardianReport's member
  // order.
  co_return GuardianReport{
      s.state,         s.consecutiveFailures, s.maxRetries, s.needsFullReconnect, s.healthProbeFailures,
      s.lastErrorCode, s.triggerSource};
}

QCoro::Task<void> VpnCoreConnection::acknowledgeGuardianReconnect() {
  auto core = _core;
  auto task = core->acknowledgeGuardianReconnect();
  co_await task;
}

QCoro::Task<UrlTestReport> VpnCoreConnection::queryUrlTestHealth() {
  auto core = _core;
  auto task = core->queryUrlTestHealth();
  core::UrlTestHealthResult r = co_await task;
  co_return UrlTestReport{r.healthy, r.latestDelayMs};
}

QCoro::Task<ExitProbeReport> VpnCoreConnection::probeExitIp() {
  auto core = _core;
  auto task = core->probeExitIp();
  core::ExitIpProbeResult r = co_await task;
  co_return ExitProbeReport{r.exitIp, r.elapsedMs, r.error};
}

void VpnCoreConnection::appendHeartbeatLog(const std::string& time, const std::string& level,
                                           const std::string& text, const std::string& raw) {
  // Called on the class, not through _core, so it does not depend on this connection's core
  // instance.
  core::VpnCore::appendHeartbeatLog(core::ConnectionLogEntry{time, level, text, raw});
}

QCoro::Task<bool> TunServicePort::isServiceReady() {
  // Unlike the core adapter, this holds a plain reference, so the service must outlive the port
  // and every task it returned.
  auto task = _service.isServiceReady();
  co_return co_await task;
}

QCoro::Task<void> TunServicePort::installService() {
  auto task = _service.installService();
  co_await task;
}

}  // namespace miraxo::controller
