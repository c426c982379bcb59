/*
 * Implements VpnCore over the loaded core library: each operation builds a worker lambda that
 * holds only a shared CoreLibrary, runs it through CoreLibrary::onWorker, and parses the returned
 * JSON on the awaiting thread. connectMap runs its start and its status query inside one worker
 * lambda, while disconnect awaits two separate tasks in order. getConnectionLogs merges the core's
 * log with the runtime log file and the heartbeat log, and clearConnectionLogs clears the local
 * logs only after the core accepts.
 */
#include "app/core_bridge/ffi_vpn_core.h"

#include "app/core_bridge/core_errors.h"
#include "app/core_bridge/runtime_log_reader.h"

namespace miraxo::core {

namespace {

// Prefix of a worker's answer that carries a refused start instead of JSON.
constexpr std::string_view kWorkerErrorMarker = "error:";

// Upper bound on merged log entries; after sorting, only the last 500 are kept.
constexpr std::size_t kMergedLogLimit = 500;

std::string joinPaths(const std::string& a, const std::string& b) {
  // Joins two log paths with " | "; when one is empty the other is returned alone, so ("core.log",
  // "") gives "core.log" and two empties give "".
  if (!a.empty() && !b.empty()) return a + " | " + b;
  return a.empty() ? b : a;
}

// The calls keep only the library, never the core object: a caller may drop
// the core while a call is still on its worker.

// A text call on a worker; a null result reads as empty.
QCoro::Task<std::string> textCall(std::shared_ptr<const CoreLibrary> library, TextExport which) {
  auto work = [library = std::move(library), which] {
    return library->threadHandle().text(which, NullText::empty);
  };
  QCoro::Task<std::string> call = CoreLibrary::onWorker(std::move(work));
  co_return co_await call;
}

QCoro::Task<void> voidCall(std::shared_ptr<const CoreLibrary> library, VoidExport which) {
  auto work = [library = std::move(library), which] { library->threadHandle().call(which); };
  QCoro::Task<void> call = CoreLibrary::onWorker(std::move(work));
  co_await call;
}

// Awaits a text call and reads its answer strictly as `Record`.
template <typename Record>
QCoro::Task<Record> readRecord(QCoro::Task<std::string> call) {
  // Any exception from the worker call or from parsing reaches the awaiting caller unchanged.
  const std::string text = co_await call;
  co_return Record::fromJson(parseJsonObject(text));
}

}  // namespace

FfiVpnCore::FfiVpnCore(std::shared_ptr<const CoreLibrary> library, std::filesystem::path runtimeLogFile)
    : _library(std::move(library)), _logFile(std::move(runtimeLogFile)) {}

std::optional<std::filesystem::path> FfiVpnCore::_runtimeLogFile() const {
  if (_logFile.empty()) return defaultRuntimeLogFile();
  return _logFile;
}

QCoro::Task<VpnStatus> FfiVpnCore::connectMap(Json profile) {
  auto work = [lib = _library, profile = std::move(profile)] {
    const CoreLibraryHandle& handle = lib->threadHandle();
    // Compact dump that keeps non-ASCII as is; invalid UTF-8 is replaced instead of throwing, so a
    // bad profile string cannot abort the call.
    const std::string profileText = profile.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string refusal = handle.text(&CoreExports::StartZurazozUror, NullText::empty, profileText);
    // Both outcomes leave the worker as one string, so a refusal is tagged with the marker: a
    // refusal "busy" comes back as "error:busy" and becomes StateError("busy") below. The status
    // is queried on the same thread handle only when the start returned empty text.
    if (!refusal.empty()) return std::string(kWorkerErrorMarker) + refusal;
    return handle.text(&CoreExports::QueryStatus, NullText::empty);
  };
  QCoro::Task<std::string> call = CoreLibrary::onWorker(std::move(work));
  const std::string answer = co_await call;
  if (answer.starts_with(kWorkerErrorMarker)) throw StateError(answer.substr(kWorkerErrorMarker.size()));
  co_return VpnStatus::fromJson(parseJsonObject(answer));
}

QCoro::Task<VpnStatus> FfiVpnCore::disconnect() {
  std::shared_ptr<const CoreLibrary> library = _library;
  // The local copy of the shared library keeps both calls working even if this core is destroyed
  // mid-stop; the status is read only after the stop has completed.
  QCoro::Task<void> stop = voidCall(library, &CoreExports::StopZurazozUror);
  co_await stop;
  QCoro::Task<VpnStatus> status = readRecord<VpnStatus>(textCall(library, &CoreExports::QueryStatus));
  co_return co_await status;
}

QCoro::Task<VpnStatus> FfiVpnCore::queryStatus() {
  return readRecord<VpnStatus>(textCall(_library, &CoreExports::QueryStatus));
}

QCoro::Task<void> FfiVpnCore::setDevMode(bool enabled) {
  auto work = [lib = _library, enabled] {
    lib->threadHandle().require (&CoreExports::SetDevMode)(enabled ? 1 : 0);
  };
  QCoro::Task<void> call = CoreLibrary::onWorker(std::move(work));
  co_await call;
}

QCoro::Task<ConnectionLogSnapshot> FfiVpnCore::getConnectionLogs() {
  // Resolved before the await, on the calling thread, because the default path is found from the
  // working directory.
  const std::optional<std::filesystem::path> logFile = _runtimeLogFile();
  QCoro::Task<std::string> call = textCall(_library, &CoreExports::GetConnectionLogs);
  const std::string text = co_await call;
  ConnectionLogSnapshot core = ConnectionLogSnapshot::fromJson(parseJsonObject(text));
  std::optional<ConnectionLogSnapshot> runtime =
      logFile ? readApiRuntimeLogSnapshot(*logFile) : std::optional<ConnectionLogSnapshot>();
  std::vector<ConnectionLogEntry> heartbeat = heartbeatLogCopy();
  // With neither extra source, the core's snapshot is returned as it came, neither sorted nor
  // trimmed.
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
  // Trimming drops entries from the front after sorting, so 620 entries lose the first 120 and the
  // last 500 stay.
  if (merged.entries.size() > kMergedLogLimit) {
    merged.entries.erase(
        merged.entries.begin(),
        merged.entries.begin() + static_cast<std::ptrdiff_t>(merged.entries.size() - kMergedLogLimit));
  }
  merged.path = joinPaths(core.path, runtime ? runtime->path : std::string());
  // Mode comes from the runtime log when it was read, otherwise "client"; heartbeat entries alone
  // never supply one.
  merged.mode = runtime ? runtime->mode : "client";
  merged.error = mergeSnapshotError(core.error, runtime ? runtime->error : std::nullopt);
  co_return merged;
}

QCoro::Task<void> FfiVpnCore::clearConnectionLogs() {
  const std::optional<std::filesystem::path> logFile = _runtimeLogFile();
  QCoro::Task<std::string> call = textCall(_library, &CoreExports::ClearConnectionLogs);
  const std::string refusal = co_await call;
  // A non-empty answer is the core's refusal; it is thrown before the runtime and heartbeat logs
  // are touched, so a refused clear leaves both intact.
  if (!refusal.empty()) throw StateError(refusal);
  if (logFile) truncateRuntimeLog(*logFile);
  clearHeartbeatLog();
}

QCoro::Task<GuardianStatus> FfiVpnCore::queryGuardianStatus() {
  return readRecord<GuardianStatus>(textCall(_library, &CoreExports::QueryGuardianStatus));
}

QCoro::Task<void> FfiVpnCore::acknowledgeGuardianReconnect() {
  QCoro::Task<void> call = voidCall(_library, &CoreExports::AcknowledgeGuardianReconnect);
  co_await call;
}

QCoro::Task<UrlTestHealthResult> FfiVpnCore::queryUrlTestHealth() {
  return readRecord<UrlTestHealthResult>(textCall(_library, &CoreExports::QueryURLTestHealth));
}

QCoro::Task<ExitIpProbeResult> FfiVpnCore::probeExitIp() {
  return readRecord<ExitIpProbeResult>(textCall(_library, &CoreExports::ProbeExitIP));
}

QCoro::Task<NetworkRescueReport> FfiVpnCore::diagnoseNetworkRescue() {
  return readRecord<NetworkRescueReport>(textCall(_library, &CoreExports::DiagnoseNetworkRescue));
}

QCoro::Task<NetworkRescueReport> FfiVpnCore::repairNetworkRescue() {
  return readRecord<NetworkRescueReport>(textCall(_library, &CoreExports::RepairNetworkRescue));
}

void FfiVpnCore::stopNow() noexcept {
  try {
    // Runs synchronously on the calling thread, first opening the library there if that thread has
    // not used it yet.
    _library->threadHandle().call(&CoreExports::StopZurazozUror);
  } catch (...) {
    // Exiting anyway: a library that cannot be asked has no core to stop.
  }
}

}  // namespace miraxo::core
