/*
 * Imitates the core in memory without loading the library: connect, disconnect and stopNow change
 * the running flag and the profile text, and _buildStatus turns that state plus the fixed preview
 * error into every status. Probe and health answers are fixed values chosen by the running flag.
 * Logs still come from the runtime log file and the heartbeat log, with a single note entry when
 * no runtime log can be read.
 */
#include "app/core_bridge/local_preview_vpn_core.h"

#include "app/core_bridge/runtime_log_reader.h"

namespace miraxo::core {

LocalPreviewVpnCore::LocalPreviewVpnCore(std::optional<std::string> previewError,
                                         std::filesystem::path runtimeLogFile)
    : _previewError(std::move(previewError)), _logFile(std::move(runtimeLogFile)) {}

std::optional<std::filesystem::path> LocalPreviewVpnCore::_runtimeLogFile() const {
  if (_logFile.empty()) return defaultRuntimeLogFile();
  return _logFile;
}

VpnStatus LocalPreviewVpnCore::_buildStatus() const {
  VpnStatus s;
  s.running = _running;
  s.core = kDefaultCoreName;
  s.activeProfile = _activeProfile;
  // The runtime config, log dir and exit IP are filled only while running; a stopped status leaves
  // them empty.
  if (_running) {
    s.runtimeConfig = "core/config/runtime.yaml";
    s.logDir = "log";
    s.exitIp = "检测中";
  }
  // The preview error is reported whether running or not.
  s.error = _previewError;
  return s;
}

QCoro::Task<VpnStatus> LocalPreviewVpnCore::connect(std::string profileJson) {
  _running = true;
  // The raw profile JSON text becomes the active profile.
  _activeProfile = std::move(profileJson);
  co_return _buildStatus();
}

QCoro::Task<VpnStatus> LocalPreviewVpnCore::connectMap(Json profile) {
  QCoro::Task<VpnStatus> started = connect(profile.dump(-1, ' ', false, Json::error_handler_t::replace));
  co_return co_await started;
}

QCoro::Task<VpnStatus> LocalPreviewVpnCore::disconnect() {
  _running = false;
  _activeProfile.clear();
  co_return _buildStatus();
}

QCoro::Task<VpnStatus> LocalPreviewVpnCore::queryStatus() {
  co_return _buildStatus();
}

QCoro::Task<void> LocalPreviewVpnCore::setDevMode(bool) {
  co_return;
}

QCoro::Task<ConnectionLogSnapshot> LocalPreviewVpnCore::getConnectionLogs() {
  const std::optional<std::filesystem::path> logFile = _runtimeLogFile();
  std::optional<ConnectionLogSnapshot> runtime =
      logFile ? readApiRuntimeLogSnapshot(*logFile, _previewError) : std::optional<ConnectionLogSnapshot>();
  std::vector<ConnectionLogEntry> heartbeat = heartbeatLogCopy();
  // Without a runtime log, the result is one note entry followed by the heartbeat entries,
  // unsorted.
  if (!runtime) {
    ConnectionLogSnapshot placeholder;
    placeholder.path = "temp/log/miraxovpn.log";
    placeholder.mode = "development";
    placeholder.error = _previewError;
    const std::string note = "当前运行在本地预览环境，真实 Windows 连接日志需在打包客户端中查看。";
    placeholder.entries.push_back({"预览模式", "INFO", note, note});
    placeholder.entries.insert(placeholder.entries.end(), std::make_move_iterator(heartbeat.begin()),
                               std::make_move_iterator(heartbeat.end()));
    co_return placeholder;
  }
  // Unlike FfiVpnCore, the merged entries are sorted but not capped.
  if (heartbeat.empty()) co_return std::move(*runtime);
  runtime->entries.insert(runtime->entries.end(), std::make_move_iterator(heartbeat.begin()),
                          std::make_move_iterator(heartbeat.end()));
  sortLogEntries(runtime->entries);
  co_return std::move(*runtime);
}

QCoro::Task<void> LocalPreviewVpnCore::clearConnectionLogs() {
  if (const auto logFile = _runtimeLogFile()) truncateRuntimeLog(*logFile);
  clearHeartbeatLog();
  co_return;
}

QCoro::Task<GuardianStatus> LocalPreviewVpnCore::queryGuardianStatus() {
  co_return GuardianStatus{};
}

QCoro::Task<void> LocalPreviewVpnCore::acknowledgeGuardianReconnect() {
  co_return;
}

QCoro::Task<UrlTestHealthResult> LocalPreviewVpnCore::queryUrlTestHealth() {
  // Healthy with a 120 ms delay while running; unhealthy with 0 otherwise.
  co_return UrlTestHealthResult{_running, _running ? 120 : 0};
}

QCoro::Task<ExitIpProbeResult> LocalPreviewVpnCore::probeExitIp() {
  if (_running) co_return ExitIpProbeResult{"203.0.113.10", 120, std::nullopt};
  // Both branches report 120 ms; only a stopped core gives an empty address and the
  // service_not_running error.
  co_return ExitIpProbeResult{"", 120, std::string("service_not_running")};
}

QCoro::Task<NetworkRescueReport> LocalPreviewVpnCore::diagnoseNetworkRescue() {
  co_return NetworkRescueReport{true, {}, std::nullopt};
}

QCoro::Task<NetworkRescueReport> LocalPreviewVpnCore::repairNetworkRescue() {
  co_return NetworkRescueReport{true, {}, std::nullopt};
}

// Same state change as disconnect, done at once without a task.
void LocalPreviewVpnCore::stopNow() noexcept {
  _running = false;
  _activeProfile.clear();
}

}  // namespace miraxo::core
