#include "app/core_bridge/ffi_vpn_core.h"

#include "app/core_bridge/core_errors.h"
#include "app/core_bridge/runtime_log_reader.h"

namespace miraxo::core {

namespace {

// Prefix of a worker's answer that carries a refused start instead of JSON.
constexpr std::string_view kWorkerErrorMarker = "error:";

constexpr std::size_t kMergedLogLimit = 500;

std::string joinPaths(const std::string& a, const std::string& b) {
  if (!a.empty() && !b.empty()) return a + " | " + b;
  return a.empty() ? b : a;
}

}  // namespace

FfiVpnCore::FfiVpnCore(std::shared_ptr<const CoreLibrary> library, std::filesystem::path runtimeLogFile)
    : _library(std::move(library)), _logFile(std::move(runtimeLogFile)) {}

std::filesystem::path FfiVpnCore::_runtimeLogFile() const {
  return _logFile.empty() ? defaultRuntimeLogFile() : _logFile;
}

QCoro::Task<std::string> FfiVpnCore::_textCall(const char* exportName) {
  auto lib = _library;
  co_return co_await CoreLibrary::onWorker(
      [lib, exportName] { return CoreLibrary::callText(lib->threadHandle(), exportName, NullText::empty); });
}

QCoro::Task<void> FfiVpnCore::_voidCall(const char* exportName) {
  auto lib = _library;
  co_await CoreLibrary::onWorker([lib, exportName] { CoreLibrary::callVoid(lib->threadHandle(), exportName); });
}

QCoro::Task<VpnStatus> FfiVpnCore::connectMap(Json profile) {
  auto lib = _library;
  const std::string answer = co_await CoreLibrary::onWorker([lib, profile = std::move(profile)] {
    const CoreLibraryHandle& handle = lib->threadHandle();
    const std::string profileText = profile.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string refusal = CoreLibrary::callText(handle, "StartZurazozUror", NullText::empty, &profileText);
    if (!refusal.empty()) return std::string(kWorkerErrorMarker) + refusal;
    return CoreLibrary::callText(handle, "QueryStatus", NullText::empty);
  });
  if (answer.starts_with(kWorkerErrorMarker)) throw StateError(answer.substr(kWorkerErrorMarker.size()));
  co_return VpnStatus::fromJson(parseJsonObject(answer));
}

QCoro::Task<VpnStatus> FfiVpnCore::disconnect() {
  co_await _voidCall("StopZurazozUror");
  co_return co_await queryStatus();
}

QCoro::Task<VpnStatus> FfiVpnCore::queryStatus() {
  const std::string text = co_await _textCall("QueryStatus");
  co_return VpnStatus::fromJson(parseJsonObject(text));
}

QCoro::Task<void> FfiVpnCore::setDevMode(bool enabled) {
  auto lib = _library;
  co_await CoreLibrary::onWorker([lib, enabled] {
    lib->threadHandle().function<void(int)>("SetDevMode")(enabled ? 1 : 0);
  });
}

QCoro::Task<ConnectionLogSnapshot> FfiVpnCore::getConnectionLogs() {
  const std::filesystem::path logFile = _runtimeLogFile();
  const std::string text = co_await _textCall("GetConnectionLogs");
  ConnectionLogSnapshot core = ConnectionLogSnapshot::fromJson(parseJsonObject(text));
  std::optional<ConnectionLogSnapshot> runtime = readApiRuntimeLogSnapshot(logFile);
  std::vector<ConnectionLogEntry> heartbeat = heartbeatLogCopy();
  if (!runtime && heartbeat.empty()) co_return core;

  ConnectionLogSnapshot merged;
  merged.entries = std::move(core.entries);
  if (runtime) {
    merged.entries.insert(merged.entries.end(), std::make_move_iterator(runtime->entries.begin()),
                          std::make_move_iterator(runtime->entries.end()));
  }
  merged.entries.insert(merged.entries.end(), std::make_move_iterator(heartbeat.begin()),
                        std::make_move_iterator(heartbeat.end()));
  sortLogEntries(merged.entries);
  if (merged.entries.size() > kMergedLogLimit) {
    merged.entries.erase(merged.entries.begin(),
                         merged.entries.begin() + static_cast<std::ptrdiff_t>(merged.entries.size() - kMergedLogLimit));
  }
  merged.path = joinPaths(core.path, runtime ? runtime->path : std::string());
  merged.mode = runtime ? runtime->mode : "client";
  merged.error = mergeSnapshotError(core.error, runtime ? runtime->error : std::nullopt);
  co_return merged;
}

QCoro::Task<void> FfiVpnCore::clearConnectionLogs() {
  const std::filesystem::path logFile = _runtimeLogFile();
  const std::string refusal = co_await _textCall("ClearConnectionLogs");
  if (!refusal.empty()) throw StateError(refusal);
  truncateRuntimeLog(logFile);
  clearHeartbeatLog();
}

QCoro::Task<GuardianStatus> FfiVpnCore::queryGuardianStatus() {
  const std::string text = co_await _textCall("QueryGuardianStatus");
  co_return GuardianStatus::fromJson(parseJsonObject(text));
}

QCoro::Task<void> FfiVpnCore::acknowledgeGuardianReconnect() { co_await _voidCall("AcknowledgeGuardianReconnect"); }

QCoro::Task<UrlTestHealthResult> FfiVpnCore::queryUrlTestHealth() {
  const std::string text = co_await _textCall("QueryURLTestHealth");
  co_return UrlTestHealthResult::fromJson(parseJsonObject(text));
}

QCoro::Task<ExitIpProbeResult> FfiVpnCore::probeExitIp() {
  const std::string text = co_await _textCall("ProbeExitIP");
  co_return ExitIpProbeResult::fromJson(parseJsonObject(text));
}

QCoro::Task<NetworkRescueReport> FfiVpnCore::diagnoseNetworkRescue() {
  const std::string text = co_await _textCall("DiagnoseNetworkRescue");
  co_return NetworkRescueReport::fromJson(parseJsonObject(text));
}

QCoro::Task<NetworkRescueReport> FfiVpnCore::repairNetworkRescue() {
  const std::string text = co_await _textCall("RepairNetworkRescue");
  co_return NetworkRescueReport::fromJson(parseJsonObject(text));
}

void FfiVpnCore::stopNow() noexcept {
  try {
    CoreLibrary::callVoid(_library->threadHandle(), "StopZurazozUror");
  } catch (...) {
    // Exiting anyway: a library that cannot be asked has no core to stop.
  }
}

}  // namespace miraxo::core
